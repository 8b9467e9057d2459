// Diagnostic logging with targets.
//
// Every record has a target (the module that logs, e.g. "plumwick_engine::repo"
// or "plumwick_desktop_lib::shell"), a level and a message. The executable
// installs the backend (filter and file); until then records are dropped.
// Never log a secret (keys, tokens, codes) or page contents.
//
//   PW_LOG_INFO("plumwick_engine::repo", "abierto {}", path);
//
// The macros format with fmt, only when the record passes the filter.
#pragma once

#include <memory>
#include <string_view>

#include <fmt/format.h>  // the macros format at the call site

namespace plumwick::log {

enum class Level : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool enabled(std::string_view target, Level level) const = 0;
  virtual void write(std::string_view target, Level level, std::string_view message) = 0;
};

// Replaces the process-wide backend (null drops every record).
void set_backend(std::shared_ptr<Backend> backend);
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

}  // namespace plumwick::log

#define PW_LOG(target, level, ...)                                                  \
  do {                                                                              \
    if (::plumwick::log::enabled((target), (level)))                                \
      ::plumwick::log::write((target), (level), ::fmt::format(__VA_ARGS__));       \
  } while (0)
#define PW_LOG_ERROR(target, ...) PW_LOG(target, ::plumwick::log::Level::error, __VA_ARGS__)
#define PW_LOG_WARN(target, ...) PW_LOG(target, ::plumwick::log::Level::warn, __VA_ARGS__)
#define PW_LOG_INFO(target, ...) PW_LOG(target, ::plumwick::log::Level::info, __VA_ARGS__)
#define PW_LOG_DEBUG(target, ...) PW_LOG(target, ::plumwick::log::Level::debug, __VA_ARGS__)

namespace plumwick::log {

// Records the failure of a step whose result nothing else depends on
// ("WHAT: message" at warn level), so that no error is dropped unseen.
template <class R>
void warn_if_failed(std::string_view target, std::string_view what, const R& result) {
  if (!result) PW_LOG_WARN(target, "{}: {}", what, result.error().message);
}

}  // namespace plumwick::log
