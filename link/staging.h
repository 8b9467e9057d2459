// The staging folder: "link" inside the link folder, beside "apps". Files
// handed from one suite application to another are written here and only
// their paths travel. Old entries are removed at start-up.
#pragma once

#include <chrono>
#include <filesystem>

#include "link/message.h"

namespace plumwick::link {

// The staging folder, created when missing ("sin carpeta de datos" without
// a link folder).
LinkResult<std::filesystem::path> staging_dir();

// Removes the staging folder's direct entries whose last write lies more
// than `max_age` in the past (a folder with everything in it; a link as the
// link alone, never followed). Entries written in the future stay. Every
// failure is ignored.
void clean_staging(std::chrono::nanoseconds max_age);

}  // namespace plumwick::link
