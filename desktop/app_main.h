// The executable's life: command line, data folder, logging, crash file, the
// loopback shell, and the end of the process.
#pragma once

#include <string_view>

#include "desktop/command_line.h"

namespace plumwick::desktop {

// Exit codes: 0 normal end, 1 the shell could not be built, 3 console update
// failure, 101 fatal start-up error.
int run_desktop(const CommandLine& cl);

// "Plumwick 1.0.12: cannot open the window: ERROR" and the console commands
// line on standard error; returns 1.
int report_window_failure(std::string_view error);

}  // namespace plumwick::desktop
