#include "engine/sync/testing/blob_store.h"

#include <fstream>

namespace plumwick::sync_test {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

fs::path BlobStore::file(const std::string& space, const std::string& blob, std::int64_t chunk) const {
  return dir_ / hex(space) / (hex(blob) + "." + std::to_string(chunk));
}

Result<bool> BlobStore::has(const std::string& space, const std::string& blob, std::int64_t chunk) const {
  if (dir_.empty()) return memory_.contains({space, blob, chunk});
  std::error_code ec;
  const bool found = fs::is_regular_file(file(space, blob, chunk), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return err("blob store: " + ec.message());
  return found;
}

Result<void> BlobStore::put(const std::string& space, const std::string& blob, std::int64_t chunk,
                            std::string_view bytes) {
  if (dir_.empty()) {
    memory_[{space, blob, chunk}] = std::string(bytes);
    return {};
  }
  const fs::path path = file(space, blob, chunk);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err("blob store: " + ec.message());
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
      return std::unexpected(io_error("cannot write", part));
  }
  fs::rename(part, path, ec);
  if (ec) return err("blob store: " + ec.message());
  return {};
}

Result<std::optional<std::string>> BlobStore::get(const std::string& space, const std::string& blob,
                                                  std::int64_t chunk) const {
  if (dir_.empty()) {
    auto it = memory_.find({space, blob, chunk});
    if (it == memory_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  const fs::path path = file(space, blob, chunk);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  if (ec) return err("blob store: " + ec.message());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size)))
    return std::unexpected(io_error("cannot read", path));
  return std::optional<std::string>(std::move(bytes));
}

Result<void> BlobStore::remove_space(const std::string& space) {
  if (dir_.empty()) {
    std::erase_if(memory_, [&](const auto& entry) { return std::get<0>(entry.first) == space; });
    return {};
  }
  std::error_code ec;
  fs::remove_all(dir_ / hex(space), ec);
  if (ec) return err("blob store: " + ec.message());
  return {};
}

}  // namespace plumwick::sync_test
