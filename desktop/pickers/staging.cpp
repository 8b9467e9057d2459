/*
 * Keeps files in transit in randomly named folders under one root and moves their content in
 * bounded chunks. `create` hands out an id; the calls that take one check it through `folder`, and
 * `path` adds the name check before `write` or `read` opens a file. The object holds nothing but
 * the root path, so the file's size on disk is what tells `write` where the next chunk belongs.
 * `clean` deletes the root too, and the next `create` makes it again.
 */
#include "desktop/pickers/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/fd.h"
#include "engine/crypto/primitives.h"
#include "engine/import/sources.h"

namespace plumwick::desktop::pickers {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdBytes = 16;

// Reads errno, so call it before another system call can overwrite the value.
std::string system_reason() { return std::error_code(errno, std::generic_category()).message(); }

// Accepts just the form `create` prints: 32 lowercase hex digits for 16 bytes. No "/" or "." can
// get through, so an id names one direct child of the root.
bool is_id(std::string_view id) {
  if (id.size() != 2 * kIdBytes) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A private folder: made 0700, or refused when it is there as anything else.
Result<void> private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(dir.string() + ": " + system_reason());
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the folder's place fails the directory test
  // below even if it points to a directory.
  if (::lstat(dir.c_str(), &st) != 0) return err(dir.string() + ": " + system_reason());
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + ": no es una carpeta");
  // An existing folder with other permission bits is narrowed, not refused: 0755 becomes 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return err(dir.string() + ": " + system_reason());
  return {};
}

}  // namespace

Staging::Staging(fs::path data_dir) : root_(std::move(data_dir) / "staging") {}

void Staging::clean() const {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

Result<std::string> Staging::create() const {
  PW_TRY(private_folder(root_));
  std::string id;
  // Two digits per byte keep the leading zero (7 becomes "07"); without it the id could fall short
  // of the length `is_id` demands.
  for (std::uint8_t b : crypto::random_bytes(kIdBytes)) id += fmt::format("{:02x}", b);
  const fs::path dir = root_ / id;
  // Unlike the root, a folder that already exists is an error here, so two transfers never share
  // one.
  if (::mkdir(dir.c_str(), 0700) != 0) return err(dir.string() + ": " + system_reason());
  return id;
}

Result<fs::path> Staging::folder(std::string_view id) const {
  if (!is_id(id)) return err_code("bad_request", fmt::format("carpeta de paso no válida {}", id));
  fs::path dir = root_ / std::string(id);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link named like an id is answered with
  // "not_found".
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return err_code("not_found", fmt::format("no hay carpeta de paso {}", id));
  return dir;
}

Result<fs::path> Staging::path(std::string_view id, std::string_view name) const {
  const fs::path dir = PW_TRY(folder(id));
  // Must precede the join: appending an absolute name would discard `dir` altogether.
  if (!imports::tree::is_safe_relative(name)) return err_code("bad_request", fmt::format("nombre no válido {}", name));
  return dir / std::string(name);
}

Result<void> Staging::write(std::string_view id, std::string_view name, std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) const {
  if (bytes.size() > kStagingChunkBytes) return err_code("bad_request", "trozo demasiado grande");
  const fs::path file = PW_TRY(path(id, name));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return err(file.parent_path().string() + ": " + ec.message());
  // Truncating at offset 0 brings the size to 0, so the size test below passes for a fresh start.
  // O_NOFOLLOW refuses a link as the last part of the path.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
  Fd out(::open(file.c_str(), flags, 0600));
  if (out.get() < 0) return err(file.string() + ": " + system_reason());
  struct stat st{};
  if (::fstat(out.get(), &st) != 0) return err(file.string() + ": " + system_reason());
  // With 17 bytes on disk the next chunk must start at 17. A repeated chunk at 8 or a gap at 40 is
  // refused before anything is written, and the message carries both numbers.
  if (static_cast<std::uint64_t>(st.st_size) != offset)
    return err_code("conflict", fmt::format("{}: el trozo empieza en {} y el fichero tiene {} bytes", name, offset,
                                            static_cast<std::uint64_t>(st.st_size)));
  std::size_t done = 0;
  // pwrite may take fewer bytes than asked, so the rest is sent again from `done`. An empty chunk
  // skips the loop.
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(out.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(file.string() + ": " + system_reason());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Staging::Chunk> Staging::read(std::string_view id, std::string_view name, std::uint64_t offset,
                                     std::size_t length) const {
  const fs::path file = PW_TRY(path(id, name));
  Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return err(file.string() + ": " + system_reason());
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return err(file.string() + ": " + system_reason());
  // Opening a directory read-only succeeds, so the file type has to be checked on the open
  // descriptor.
  if (!S_ISREG(st.st_mode)) return err(file.string() + ": no es un fichero");
  Chunk out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // At or past the end the answer is empty bytes with the size set, which tells a reader to stop.
  // It also keeps the subtraction below from wrapping.
  if (offset >= out.size) return out;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
      {static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(kStagingChunkBytes), out.size - offset}));
  out.bytes.resize(want);
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n = ::pread(in.get(), out.bytes.data() + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(file.string() + ": " + system_reason());
    // The file got shorter after fstat; the final resize drops the part that was not filled.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  return out;
}

Result<void> Staging::remove(std::string_view id) const {
  const fs::path dir = PW_TRY(folder(id));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return err(dir.string() + ": " + ec.message());
  return {};
}

}  // namespace plumwick::desktop::pickers
