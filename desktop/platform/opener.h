// Opening links and folders with the desktop's handler (xdg-open), through an
// argument vector, never a shell string.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace plumwick::desktop::platform {

// True when a graphical session is there to open things in.
bool has_desktop_session();

// Starts PROGRAM with ARGS (searched in PATH) and reaps it in the background.
// The child gets /dev/null as its input and output, this process's standard
// error, and no other descriptor.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// xdg-open TARGET.
Result<void> open_with_desktop(const std::string& target);

}  // namespace plumwick::desktop::platform
