// The log file "plumwick.log" in the data folder: rotation by size, the
// PLUMWICK_LOG filter, one line per record (control characters in a message
// are escaped, so no text can forge a record).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace plumwick::desktop {

inline constexpr const char* kTarget = "plumwick_desktop_lib";
inline constexpr const char* kShellTarget = "plumwick_desktop_lib::shell";
inline constexpr uint64_t kLogRotateBytes = 5'000'000;
inline constexpr size_t kUiLogMaxBytes = 8 * 1024;

// Comma-separated directives: a level ("info"), or a target prefix with "="
// and a level ("plumwick_engine::repo=debug"), or a bare target (every level).
// The longest matching target wins; a target matches itself and its "::"
// sub-paths. Levels: off, error, warn, info, debug, trace.
class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view directives);
  // info everywhere; the window and web-view layers only warnings and errors.
  static LogFilter standard();
  // PLUMWICK_LOG, or the standard filter when unset or unparsable.
  static LogFilter from_env();

  bool enabled(std::string_view target, log::Level level) const;

 private:
  log::Level fallback_ = log::Level::error;
  std::vector<std::pair<std::string, log::Level>> targets_;
};

// Moves a "plumwick.log" larger than 5,000,000 bytes to "plumwick.old.log".
void rotate_log(const std::filesystem::path& data_dir);

// Rotates, then installs the process-wide backend writing to "plumwick.log"
// (or to standard error when the file cannot be opened). A record that would
// take the file past 5,000,000 bytes rotates it first. Never fails.
void open_logging(const std::filesystem::path& data_dir);

// One formatted line without its end: "TIME LEVEL target: message", with
// the message's control characters written as "\n", "\r", "\t" or "\xHH"
// (C1 controls as "\u0085" and the like).
std::string format_record(std::string_view target, log::Level level, std::string_view message);

// A message from the interface as it is logged: at most 8 KiB (cut on a
// character boundary, "…" marking the cut).
std::string ui_log_text(std::string_view message);

}  // namespace plumwick::desktop
