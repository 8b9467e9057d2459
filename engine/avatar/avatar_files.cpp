/*
 * Keeps profile photos on disk under names built from their hash. Reading and writing both go
 * through avatar_path, which refuses a malformed hash before it becomes part of a file name. Bytes
 * are checked for the WebP header in both directions, and a stored file takes its final name by a
 * rename.
 */
#include "engine/avatar/avatar_files.h"

#include <fstream>

#include "engine/avatar/avatar_ref.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"

namespace plumwick::avatar {

namespace fs = std::filesystem;

std::optional<fs::path> avatar_path(repo::Repo& repo, std::string_view h, bool small) {
  if (!is_avatar_hash(h)) return std::nullopt;
  return repo.root() / "avatars" / (std::string(h) + (small ? "-64.webp" : ".webp"));
}

std::optional<std::vector<std::uint8_t>> avatar_read_file(repo::Repo& repo, std::string_view h, bool small) {
  const auto path = avatar_path(repo, h, small);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return std::nullopt;
  // The size is tested before the buffer is allocated; the limit comes to 4 × 262,144 = 1,048,576
  // bytes.
  const auto size = fs::file_size(*path, ec);
  // Neither photo is anywhere near this; a bigger file is not one of ours.
  if (ec || size > 4 * kLargeMax) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read, as when the file shrinks after it was measured, counts as no photo.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size()) || !is_webp_photo(bytes)) return std::nullopt;
  return bytes;
}

bool avatar_large_first(repo::Repo& repo, std::string_view h) {
  const auto path = avatar_path(repo, h, false);
  std::error_code ec;
  return path && fs::is_regular_file(fs::symlink_status(*path, ec));
}

Result<void> avatar_store_file(repo::Repo& repo, std::string_view h, bool small, std::span<const std::uint8_t> bytes) {
  if (!is_webp_photo(bytes)) return err("not webp");
  // The name is the hash of the large file, so a small photo's bytes cannot be compared with it.
  if (!small && crypto::sha256_hex(bytes) != h) return err("avatar hash mismatch");
  const auto path = avatar_path(repo, h, small);
  if (!path) return err("bad avatar hash");
  std::error_code ec;
  // symlink_status does not follow links: a link at this name counts as absent, and the rename
  // below replaces it.
  if (fs::is_regular_file(fs::symlink_status(*path, ec))) return {};
  fs::create_directories(path->parent_path(), ec);
  if (ec) return err(ec.message());
  fs::path part = *path;
  part.replace_extension("part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return err(std::error_code(errno, std::generic_category()).message());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing here flushes the buffer, so a failed last write shows in the stream before the
    // rename.
    out.close();
    if (!out) return err(std::error_code(errno, std::generic_category()).message());
  }
  fs::rename(part, *path, ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace plumwick::avatar
