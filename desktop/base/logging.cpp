/*
 * Writes log records to a size-limited file in the data folder, or to standard error when that
 * file cannot be opened. open_logging installs a SpdlogBackend, which asks LogFilter whether a
 * record is wanted and has format_record turn it into one escaped line. spdlog then only carries
 * finished text to the sink: levels, time stamps and filtering are all settled here. LogFileSink
 * keeps its own byte count, so it can change files between two records.
 */
#include "desktop/base/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "engine/app/env.h"

namespace plumwick::desktop {
namespace fs = std::filesystem;
using log::Level;

namespace {

// Strips spaces and tabs only; a line break stays and makes the directive invalid.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lower-cases ASCII by hand, so the result does not depend on the locale.
std::optional<Level> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return Level::off;
  if (lower == "error") return Level::error;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "info") return Level::info;
  if (lower == "debug") return Level::debug;
  if (lower == "trace") return Level::trace;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The prefix must end at a "::" boundary: "app" covers "app" and "app::net" but not "apple".
bool matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

const char* level_name(Level l) {
  switch (l) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    case Level::off: break;
  }
  return "OFF";
}

// "plumwick.log", opened close-on-exec (no child process inherits it) and
// readable by this user only. A record that would take the file past the
// limit first moves it to "plumwick.old.log".
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The constructor is private, so this is the one way to get a sink, and a sink whose first
  // opening failed is not handed out.
  static std::shared_ptr<LogFileSink> open(const fs::path& data_dir, uint64_t limit) {
    auto sink = std::shared_ptr<LogFileSink>(new LogFileSink(data_dir, limit));
    if (!sink->reopen()) return nullptr;
    return sink;
  }
  ~LogFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, which is what guards `fd_` and `size_`.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 1000 and 950 bytes written, a line of 50 still fits and one of 51 changes
    // files first. The test for an empty file lets a single record longer than the limit be
    // written instead of moving a file with nothing in it.
    if (size_ > 0 && size_ + line.size() > limit_) {
      std::error_code ec;
      // Replaces an earlier old file, so one generation is kept. The open descriptor follows the
      // renamed file, hence the reopening; if the rename fails, records go on into the current
      // file.
      fs::rename(current_, old_, ec);
      if (!ec) reopen();
    }
    if (fd_ < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    // A write may take only part of the line or be interrupted by a signal. Any other error drops
    // the rest of the record without telling the caller.
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
      size_ += static_cast<uint64_t>(n);
    }
  }
  // Nothing is buffered in this class, so there is nothing to flush.
  void flush_() override {}

 private:
  LogFileSink(const fs::path& data_dir, uint64_t limit)
      : current_(data_dir / "plumwick.log"), old_(data_dir / "plumwick.old.log"), limit_(limit) {}
  bool reopen() {
    if (fd_ >= 0) ::close(fd_);
    // O_NOFOLLOW makes the opening fail when the name is a symbolic link.
    fd_ = ::open(current_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::error_code ec;
    // Bytes left by an earlier run count towards the limit too.
    const auto size = fs::file_size(current_, ec);
    size_ = ec ? 0 : size;
    return fd_ >= 0;
  }

  fs::path current_, old_;
  uint64_t limit_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

void append_escaped(std::string& out, std::string_view message) {
  for (size_t i = 0; i < message.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    // U+0080..U+009F (NEL among them) end a line for some readers.
    else if (c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(message[i + 1]) <= 0x9f)
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(message[++i]));
    else out += static_cast<char>(c);
  }
}

class SpdlogBackend final : public log::Backend {
 public:
  SpdlogBackend(LogFilter filter, std::shared_ptr<spdlog::logger> logger)
      : filter_(std::move(filter)), logger_(std::move(logger)) {}
  bool enabled(std::string_view target, Level level) const override {
    return filter_.enabled(target, level);
  }
  // Every record reaches the logger as info; its real level is part of the text.
  void write(std::string_view target, Level level, std::string_view message) override {
    // The logger serialises records, so lines never interleave.
    logger_->info("{}", format_record(target, level, message));
  }

 private:
  LogFilter filter_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace

// "info,net=warn,db" sets the fallback to info, "net" to warn and "db" to trace. Empty parts are
// skipped, but one invalid part rejects the whole text, as does a text with no directive at all.
std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter f;
  bool any = false;
  bool has_fallback = false;
  while (true) {
    auto comma = directives.find(',');
    std::string_view part = trim(directives.substr(0, comma));
    if (!part.empty()) {
      any = true;
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        // Level names win over targets, so a bare "debug" sets the fallback; if several bare
        // levels are given, the last holds.
        if (auto level = parse_level(part)) {
          f.fallback_ = *level;
          has_fallback = true;
        } else if (valid_target(part)) {
          f.targets_.emplace_back(std::string(part), Level::trace);
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(part.substr(0, eq));
        auto level = parse_level(trim(part.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        f.targets_.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Only target directives: everything else logs errors.
  if (!has_fallback) f.fallback_ = Level::error;
  return f;
}

LogFilter LogFilter::standard() {
  // The result is dereferenced unchecked, so this text must stay one that parse accepts.
  return *parse("info,plumwick_desktop_lib::window=warn,plumwick_desktop_lib::webview=warn");
}

LogFilter LogFilter::from_env() {
  if (auto directives = app::env_text("PLUMWICK_LOG"))
    if (auto f = parse(*directives)) return *f;
  return standard();
}

// The longest matching prefix decides, in whatever order they were given. With
// "info,app=warn,app::net=debug", the target "app::net::tcp" gets debug, "app::ui" warn and
// "other" info. For the same target given twice, `>=` lets the later one win.
bool LogFilter::enabled(std::string_view target, Level level) const {
  if (level == Level::off) return false;
  Level limit = fallback_;
  size_t best = 0;
  bool found = false;
  for (const auto& [prefix, l] : targets_) {
    if (matches(target, prefix) && (!found || prefix.size() >= best)) {
      best = prefix.size();
      limit = l;
      found = true;
    }
  }
  // Relies on the values of Level growing from error to trace.
  return static_cast<int>(level) <= static_cast<int>(limit);
}

std::string format_record(std::string_view target, Level level, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros,
                                 level_name(level));
  // The target is escaped as well, so it cannot break the line either.
  append_escaped(line, target);
  line += ": ";
  append_escaped(line, message);
  return line;
}

// The cut moves back over UTF-8 continuation bytes, so no character is split: if it falls on the
// second byte of "é", the whole letter goes. The result, ellipsis included, stays within
// kUiLogMaxBytes.
std::string ui_log_text(std::string_view message) {
  if (message.size() <= kUiLogMaxBytes) return std::string(message);
  size_t cut = kUiLogMaxBytes - 3;  // room for "…"
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xc0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + "…";
}

void rotate_log(const fs::path& data_dir) {
  std::error_code ec;
  fs::path current = data_dir / "plumwick.log";
  auto size = fs::file_size(current, ec);
  // A file exactly at the limit stays here; the sink moves it at its first record. A missing file
  // or a failed rename is ignored.
  if (!ec && size > kLogRotateBytes) fs::rename(current, data_dir / "plumwick.old.log", ec);
}

void open_logging(const fs::path& data_dir) {
  // Comes before the sink opens the file, which would otherwise keep writing to the renamed one.
  rotate_log(data_dir);
  LogFilter filter = LogFilter::from_env();
  std::shared_ptr<spdlog::logger> logger;
  if (auto sink = LogFileSink::open(data_dir, kLogRotateBytes)) {
    logger = std::make_shared<spdlog::logger>("plumwick", std::move(sink));
  } else {
    // Standard output carries the launch line; the records go to standard error.
    logger = std::make_shared<spdlog::logger>("plumwick",
                                              std::make_shared<spdlog::sinks::stderr_sink_mt>());
  }
  // format_record has already written time and level, so the pattern passes the bare message;
  // spdlog adds the line end.
  logger->set_pattern("%v");
  // Lets everything through, since LogFilter has already decided.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  log::set_backend(std::make_shared<SpdlogBackend>(std::move(filter), std::move(logger)));
}

}  // namespace plumwick::desktop
