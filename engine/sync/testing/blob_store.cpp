/*
 * Keeps the test server's blob chunks as one file per chunk, or in a mutex-guarded map when `dir_`
 * is empty; each operation picks its branch by that test. A write goes to a uniquely named part
 * file that is then renamed, so a reader opens either a whole chunk or none. `put` and `get` take
 * no lock on the space themselves: the caller keeps a `Hold` across them, and `remove_space` takes
 * the same mutex exclusively.
 */
#include "engine/sync/testing/blob_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plumwick::sync_test {

namespace fs = std::filesystem;

namespace {

// Two digits per byte, so different texts give different names and the result holds neither "/"
// nor ".": "b/2" becomes "622f32". The loop variable is unsigned because a byte above 127 in a
// signed char would index the digits with a negative number.
std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Error io_error(const char* what, const fs::path& path) {
  return Error(std::string("blob store: ") + what + " " + path.filename().string());
}

// Each write's own temporary name.
std::atomic<std::uint64_t> part_counter{0};

// Succeeds only when every byte was taken and the close reported no error. A write may take part
// of the bytes, so the loop drops what was taken and goes on; an interrupted call is tried again.
bool write_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0;
}

}  // namespace

fs::path BlobStore::file(const std::string& space, const std::string& blob, std::int64_t chunk) const {
  return dir_ / hex(space) / (hex(blob) + "." + std::to_string(chunk));
}

Result<bool> BlobStore::has(const std::string& space, const std::string& blob, std::int64_t chunk) const {
  if (dir_.empty()) {
    std::lock_guard lock(memory_mu_);
    return memory_.contains({space, blob, chunk});
  }
  std::error_code ec;
  const bool found = fs::is_regular_file(file(space, blob, chunk), ec);
  // A missing chunk is an answer, not a failure; other errors, such as a folder that may not be
  // entered, are passed on.
  if (ec && ec != std::errc::no_such_file_or_directory) return err("blob store: " + ec.message());
  return found;
}

Result<void> BlobStore::put(const std::string& space, const std::string& blob, std::int64_t chunk,
                            std::string_view bytes) {
  if (dir_.empty()) {
    // The copy is made before the lock is taken, so other callers do not wait for it.
    std::string copy(bytes);
    std::lock_guard lock(memory_mu_);
    memory_[{space, blob, chunk}] = std::move(copy);
    return {};
  }
  const fs::path path = file(space, blob, chunk);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err("blob store: " + ec.message());
  fs::path part = path;
  // The part file lies in the chunk's own folder, so the rename stays within one file system and
  // replaces the old chunk in one step.
  part += "." + std::to_string(part_counter.fetch_add(1)) + ".part";
  if (!write_file(part, bytes)) {
    fs::remove(part, ec);
    return std::unexpected(io_error("cannot write", part));
  }
  fs::rename(part, path, ec);
  if (ec) {
    // The removal gets its own error code, so `ec` still holds the reason the rename failed.
    std::error_code rm;
    fs::remove(part, rm);
    return err("blob store: " + ec.message());
  }
  return {};
}

Result<std::optional<std::string>> BlobStore::get(const std::string& space, const std::string& blob,
                                                  std::int64_t chunk, std::string room) const {
  if (dir_.empty()) {
    std::lock_guard lock(memory_mu_);
    auto it = memory_.find({space, blob, chunk});
    if (it == memory_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  const fs::path path = file(space, blob, chunk);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(io_error("cannot read", path));
  }
  std::error_code ec;
  const auto size = static_cast<std::size_t>(fs::file_size(path, ec));
  if (ec) {
    ::close(fd);
    return err("blob store: " + ec.message());
  }
  // Read straight into the answer's bytes, which are not zeroed first. The
  // operation may be handed more room than `size` (GCC 12's library passes
  // the grown capacity): the file's size is what it reads.
  bool whole = true;
  std::string bytes = std::move(room);
  bytes.resize_and_overwrite(size, [fd, size, &whole](char* out, std::size_t) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t r = ::read(fd, out + got, size - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    // A file that ends early is reported as an error below instead of being served as a shorter
    // chunk.
    whole = got == size;
    return got;
  });
  ::close(fd);
  if (!whole) return std::unexpected(io_error("cannot read", path));
  return std::optional<std::string>(std::move(bytes));
}

Result<void> BlobStore::remove_space(const std::string& space) {
  // Taken before `memory_mu_`. A thread that still keeps a `Hold` must not call this, as it would
  // wait for itself.
  std::unique_lock removing(spaces_mu_);
  if (dir_.empty()) {
    std::lock_guard lock(memory_mu_);
    std::erase_if(memory_, [&](const auto& entry) { return std::get<0>(entry.first) == space; });
    return {};
  }
  std::error_code ec;
  fs::remove_all(dir_ / hex(space), ec);
  if (ec) return err("blob store: " + ec.message());
  return {};
}

}  // namespace plumwick::sync_test
