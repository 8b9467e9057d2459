// The crash file "crash.txt": the text of the last fatal error, which the
// interface shows once at the next start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plumwick::desktop {

// "Plumwick 1.0.12 (linux x86_64)", the error, then a backtrace, each line ended.
std::string crash_text(std::string_view error, std::string_view backtrace);

// The calling thread's backtrace, one frame per line.
std::string current_backtrace();

// Installs the panic hook (every thread's recorded panics) and the terminate
// handler: each logs "fallo: TEXT" at error level, replaces CRASH_FILE with the
// text and prints the error to standard error.
void install_crash_hook(const std::filesystem::path& crash_file);

// Runs the hook by hand (start-up's fatal stops).
void record_crash(std::string_view error);

}  // namespace plumwick::desktop
