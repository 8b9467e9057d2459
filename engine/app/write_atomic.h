// Replacing a file so that readers and crashes see either the old bytes or
// the new ones, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace plumwick::app {

// Creates the parent folder (with its parents, as create_private_dirs does),
// writes `bytes` to a new ".NAME.tmp" beside `path` (never through a link),
// flushes it to the disk, and renames it over `path`. `mode` is the
// permission of the file (0600 keeps it to this user).
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode = 0600);

// The same with an explicit temporary file in the same folder.
Result<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp,
                          std::string_view bytes, unsigned mode = 0600);

}  // namespace plumwick::app
