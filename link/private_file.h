// Files of the link folder that only this user reads: 0600, in 0700 folders.
#pragma once

#include <filesystem>
#include <string_view>

#include "link/message.h"

namespace plumwick::link {

// Creates `folder` (with its parents) when missing and leaves it 0700.
LinkResult<void> make_private_dir(const std::filesystem::path& folder);
// Creates `path` afresh (0600) with `content`, never through a link left at
// its place.
LinkResult<void> write_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace plumwick::link
