/*
 * Brings a fatal error from the panic hook, the terminate handler or a direct call into
 * write_crash, which adds version and backtrace, logs the text, replaces the crash file and prints
 * the error. The file path is shared state set by install_crash_hook; while it is empty no file is
 * written.
 */
#include "desktop/crash.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/base/logging.h"
#include "desktop/base/version.h"
#include "engine/app/write_atomic.h"

namespace plumwick::desktop {
namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

std::mutex crash_mutex;
fs::path& crash_path() {
  static fs::path path;
  return path;
}

void write_crash(std::string_view error) {
  std::string text = crash_text(error, current_backtrace());
  PW_LOG_ERROR(kTarget, "fallo: {}", text);
  {
    // Covers both the path and the write, so two threads failing together do not write the file at
    // once.
    std::lock_guard lock(crash_mutex);
    if (!crash_path().empty()) log::warn_if_failed(kTarget, "crash.txt", app::write_atomic(crash_path(), text));
  }
  std::fprintf(stderr, "plumwick: %.*s\n", static_cast<int>(error.size()), error.data());
}

[[noreturn]] void on_terminate() {
  std::string message = "terminate called";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  write_crash(message);
  // A terminate handler must not return; _Exit ends the process without running destructors or
  // atexit handlers.
  std::_Exit(101);
}

}  // namespace

std::string crash_text(std::string_view error, std::string_view backtrace) {
  std::string text = fmt::format("{} {} (linux {})\n{}\n", kProductName, kVersion, kArch, error);
  text += backtrace;
  if (text.back() != '\n') text += '\n';
  return text;
}

std::string current_backtrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // One malloc block holds all the strings, so a single free releases them. If it is null, frames
  // print as "?".
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Frame 0 is this function itself, so it is skipped and its caller gets number 0.
  for (int i = 1; i < n; ++i) {
    out += fmt::format("{:>3}: {}\n", i - 1, names ? names.get()[i] : "?");
  }
  return out;
}

void install_crash_hook(const fs::path& crash_file) {
  {
    std::lock_guard lock(crash_mutex);
    crash_path() = crash_file;
  }
  set_panic_hook([](std::string_view message) { write_crash(message); });
  std::set_terminate(on_terminate);
}

void record_crash(std::string_view error) { write_crash(error); }

}  // namespace plumwick::desktop
