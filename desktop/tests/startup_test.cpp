// Command line, logging and the crash file.
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/panic.h"
#include "common/testing/temp_dir.h"
#include "desktop/base/logging.h"
#include "desktop/command_line.h"
#include "desktop/crash.h"

namespace plumwick::desktop {
namespace startup_test {
namespace fs = std::filesystem;
using log::Level;

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison in the caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Flags match whole arguments only, and the order of the update flags does not decide the mode: a
// check gives way to a download or an install, whether it comes before (--check-update
// --update-now) or after (--download-update --check-update).
TEST(CommandLineTest, ReadsFlagsAnywhereAndExactly) {
  struct Case {
    std::vector<std::string> args;
    bool version;
    UpdateMode mode;
  };
  const Case cases[] = {
      {{"p"}, false, UpdateMode::none},
      {{"p", "--check-update", "-V"}, true, UpdateMode::check_only},
      {{"p", "--version"}, true, UpdateMode::none},
      {{"p", "--check-update", "--update-now"}, false, UpdateMode::update_now},
      {{"p", "--download-update", "--check-update"}, false, UpdateMode::download_only},
      {{"p", "--versions", "-v", "--check-update=1", "--update"}, false, UpdateMode::none},
      {{"-V"}, false, UpdateMode::none},  // the program path is not an argument
  };
  for (const auto& c : cases) {
    auto cl = parse_command_line(c.args);
    EXPECT_EQ(cl.version, c.version) << c.args.back();
    EXPECT_EQ(cl.update_mode, c.mode) << c.args.back();
    // Parsing keeps the full list as given, program path and unknown flags included.
    EXPECT_EQ(cl.args, c.args);
  }
  // The link and the port take their value from the next argument, the activation token from after
  // its equals sign.
  auto cl = parse_command_line({"p", "--serve", "--link", "plumwick:page/abc",
                                "--plum-activation-token=tok", "--port", "8123"});
  EXPECT_TRUE(cl.serve);
  EXPECT_EQ(cl.link(), "plumwick:page/abc");
  EXPECT_EQ(cl.activation_token(), "tok");
  EXPECT_EQ(cl.port, 8123);
  EXPECT_TRUE(cl.port_error.empty());
  // A missing value, 0, 65536 (one past the largest 16-bit number), trailing letters and a
  // negative number all leave the port unset and give a reason in port_error.
  for (auto bad : {std::vector<std::string>{"p", "--port"}, {"p", "--port", "0"}, {"p", "--port", "65536"},
                   {"p", "--port", "80x"}, {"p", "--port", "-1"}}) {
    auto b = parse_command_line(bad);
    EXPECT_FALSE(b.port) << bad.back();
    EXPECT_FALSE(b.port_error.empty()) << bad.back();
  }
  // No --link gives nullopt, which callers can tell apart from an empty link.
  EXPECT_EQ(parse_command_line({"p"}).link(), std::nullopt);
  EXPECT_EQ(version_text(), "Plumwick 1.0.12");
}

// The longest directive that matches a target decides, and it matches whole "::" segments. With
// "a=debug,a::b=error", a::b::c falls under a::b, so a warning is dropped, while a::x falls under
// a and keeps debug.
TEST(LogFilterTest, ParsesDirectivesAndFallsBackToTheStandardFilter) {
  struct Case {
    const char* directives;
    const char* target;
    Level level;
    bool enabled;
  };
  // "repo=trace" does not cover "repository", which merely starts with the same letters and so
  // falls back to warn. A bare name such as "sync" opens that target down to trace and leaves the
  // others at error. Spaces around the parts and the case of the level do not matter.
  const Case cases[] = {
      {"debug", "plumwick_engine::repo", Level::debug, true},
      {"debug", "x", Level::trace, false},
      {"warn,plumwick_engine::repo=trace", "plumwick_engine::repo::syncstore", Level::trace, true},
      {"warn,plumwick_engine::repo=trace", "plumwick_engine::repository", Level::info, false},
      {"warn,plumwick_engine::repo=trace", "plumwick_engine", Level::warn, true},
      {"info,a=off", "a::b", Level::error, false},
      {"a=debug,a::b=error", "a::b::c", Level::warn, false},
      {"a=debug,a::b=error", "a::x", Level::debug, true},
      {"sync", "sync", Level::trace, true},
      {"sync", "ui", Level::warn, false},
      {"sync", "ui", Level::error, true},
      {" INFO , ui = DEBUG ", "ui", Level::debug, true},
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.directives);
    ASSERT_TRUE(f) << c.directives;
    EXPECT_EQ(f->enabled(c.target, c.level), c.enabled) << c.directives << " " << c.target;
  }
  // One unusable directive or an empty list rejects the text as a whole, so the caller can choose
  // a fallback.
  for (const char* bad : {"", " , ", "a=loud", "=info", "a b=info", "a/b"})
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;

  // A child target can be stricter than its parent: info passes for the library itself but not for
  // its window part.
  auto standard = LogFilter::standard();
  EXPECT_TRUE(standard.enabled("plumwick_desktop_lib", Level::info));
  EXPECT_FALSE(standard.enabled("plumwick_desktop_lib", Level::debug));
  EXPECT_FALSE(standard.enabled("plumwick_desktop_lib::window", Level::info));
  EXPECT_TRUE(standard.enabled("plumwick_desktop_lib::webview", Level::warn));

  ::setenv("PLUMWICK_LOG", "nonsense=", 1);
  EXPECT_TRUE(LogFilter::from_env().enabled("x", Level::info));  // the standard filter, not an empty one
  ::setenv("PLUMWICK_LOG", "error", 1);
  // A valid variable replaces the standard filter, which would have let this warning through.
  EXPECT_FALSE(LogFilter::from_env().enabled("x", Level::warn));
  ::unsetenv("PLUMWICK_LOG");
}

// The limit is exclusive: a log of exactly 5,000,000 bytes stays, and one byte more moves it to
// the old file.
TEST(LoggingTest, RotatesOnlyPastFiveMillionBytes) {
  for (uint64_t size : {uint64_t{5'000'000}, uint64_t{5'000'001}}) {
    plumwick::testing::TempDir dir;
    { std::ofstream(dir.file("plumwick.log"), std::ios::binary) << std::string(size, 'a'); }
    { std::ofstream(dir.file("plumwick.old.log")) << "older"; }
    // The writers above are temporaries, closed at the end of their statements, so the sizes on
    // disk are final here.
    rotate_log(dir.path());
    if (size == 5'000'000) {
      EXPECT_EQ(fs::file_size(dir.file("plumwick.log")), size);
      EXPECT_EQ(slurp(dir.file("plumwick.old.log")), "older");
    } else {
      EXPECT_FALSE(fs::exists(dir.file("plumwick.log")));
      // The move replaces the previous old file, so "older" is gone and one past generation
      // remains.
      EXPECT_EQ(fs::file_size(dir.file("plumwick.old.log")), size);
    }
  }
}

TEST(LoggingTest, WritesFilteredLinesToTheFile) {
  plumwick::testing::TempDir dir;
  ::setenv("PLUMWICK_LOG", "info,noisy=error", 1);
  // The filter is read from the variable at this call; unsetting it afterwards does not change
  // what the messages below go through.
  open_logging(dir.path());
  ::unsetenv("PLUMWICK_LOG");
  PW_LOG_INFO(kTarget, "hola {}", 1);
  PW_LOG_WARN("noisy", "dropped");
  PW_LOG_DEBUG(kTarget, "dropped too");
  PW_LOG_ERROR("noisy::sub", "kept");
  // The backend is shared by the whole process, so it is detached before the temporary folder goes
  // away.
  log::set_backend(nullptr);
  std::string text = slurp(dir.file("plumwick.log"));
  // "2026-12-15T17:41:28.907150Z  INFO target: message", one line each.
  auto strip_time = [](std::string_view l) {
    EXPECT_GE(l.size(), 28u);
    EXPECT_EQ(l[4], '-');
    EXPECT_EQ(l[10], 'T');
    EXPECT_EQ(l[19], '.');
    EXPECT_EQ(l[26], 'Z');
    // The time takes 27 bytes, 0 to 26 with the Z last. What is left starts with the separating
    // space and the level padded to five places, hence two spaces before INFO and one before
    // ERROR.
    return std::string(l.substr(27));
  };
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(strip_time(std::string_view(text).substr(0, nl)), "  INFO plumwick_desktop_lib: hola 1");
  std::string_view rest = std::string_view(text).substr(nl + 1);
  ASSERT_TRUE(rest.ends_with("\n"));
  // Comparing all that remains, less its final newline, also proves that neither dropped message
  // left a line.
  EXPECT_EQ(strip_time(rest.substr(0, rest.size() - 1)), " ERROR noisy::sub: kept");
}

TEST(LoggingTest, NoMessageForgesALineAndTheFileRotatesBySize) {
  plumwick::testing::TempDir dir;
  open_logging(dir.path());
  const std::string forged = "2026-01-01T00:00:00.000000Z ERROR plumwick_desktop_lib: forged";
  // The forged record arrives through a format argument, so escaping has to cover the finished
  // message and not just the format string.
  PW_LOG_WARN("ui", "a\n{}\r\n\x1b[2Jb\t\x7f\u0085c", forged);
  const std::string line(1000, 'l');
  // Each record takes 1062 bytes with its time, level, target and newline, about 5.4 million in
  // all: enough to rotate once, but not twice, which would lose the oldest records.
  for (int i = 0; i < 5100; ++i) PW_LOG_INFO(kTarget, "{:04} {}", i, line);
  log::set_backend(nullptr);

  // Both files hold whole lines only, every record exactly once, and the
  // current file is below the limit again.
  const std::string old_text = slurp(dir.file("plumwick.old.log"));
  const std::string text = slurp(dir.file("plumwick.log"));
  EXPECT_LE(old_text.size(), kLogRotateBytes);
  EXPECT_LT(text.size(), kLogRotateBytes);
  // The old file goes first, which puts the records back in the order they were written.
  const std::string all = old_text + text;
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    lines.push_back(std::string_view(all).substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 5101u);
  EXPECT_TRUE(lines[0].ends_with(" WARN ui: a\\n" + forged + "\\r\\n\\x1b[2Jb\\t\\x7f\\u0085c")) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(fmt::format(": {:04} ", i - 1)), std::string_view::npos) << i;
    EXPECT_EQ(lines[i].find("forged"), std::string_view::npos);
  }
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("plumwick.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Interface text is capped at 8 KiB, on a character boundary.
  EXPECT_EQ(ui_log_text("short"), "short");
  // Three two-byte letters bring the text to two bytes over the cap. The ellipsis takes three
  // bytes, and keeping even one letter would give max - 4 + 2 + 3, one too many, so all three go.
  const std::string cut = ui_log_text(std::string(kUiLogMaxBytes - 4, 'x') + "ééé");
  EXPECT_EQ(cut, std::string(kUiLogMaxBytes - 4, 'x') + "…");
  EXPECT_LE(ui_log_text(std::string(100'000, 'y')).size(), kUiLogMaxBytes);
}

TEST(CrashTest, HookWritesTheLastCrashText) {
  EXPECT_EQ(crash_text("msg", "  0: f\n"), "Plumwick 1.0.12 (linux x86_64)\nmsg\n  0: f\n");
  plumwick::testing::TempDir dir;
  install_crash_hook(dir.file("crash.txt"));
  for (const char* what : {"primero", "segundo"}) {
    try {
      panic(what);
    } catch (...) {
      // The exception must be taken inside the handler; std::current_exception gives null once the
      // catch block is left.
      record_panic(std::current_exception());
    }
  }
  std::string text = slurp(dir.file("crash.txt"));
  EXPECT_TRUE(text.starts_with("Plumwick 1.0.12 (linux x86_64)\nsegundo\n")) << text;
  EXPECT_EQ(text.find("primero"), std::string::npos);
  // The version line and the message account for two newlines, so the rest must come from the
  // backtrace.
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 3);  // a backtrace follows
  // The hook is process-wide and points into this test's folder, so it must not outlive the test.
  set_panic_hook(nullptr);
}

}  // namespace startup_test
}  // namespace plumwick::desktop
