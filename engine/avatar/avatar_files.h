// Photo files of an account: "avatars/<h>.webp" (256 px) and
// "avatars/<h>-64.webp" (64 px) in the account folder, h being the SHA-256
// of the large file. Files are written under a ".part" name and moved into
// place, never deleted, and only ever named by a checked hash.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::avatar {

// None when `h` is not 64 lower-case hex digits.
std::optional<std::filesystem::path> avatar_path(repo::Repo& repo, std::string_view h, bool small);
// The file's bytes when it reads and is a WebP photo.
std::optional<std::vector<std::uint8_t>> avatar_read_file(repo::Repo& repo, std::string_view h, bool small);
// Errors: "not webp", "avatar hash mismatch" (the large photo's content is
// not h), "bad avatar hash", or the system's text. A file already in place
// is not written again.
Result<void> avatar_store_file(repo::Repo& repo, std::string_view h, bool small, std::span<const std::uint8_t> bytes);
// Whether the large file exists as a regular file (not read).
bool avatar_large_first(repo::Repo& repo, std::string_view h);

}  // namespace plumwick::avatar
