/*
 * Resolves the data folders from the environment, makes folders private to the user and deletes
 * removed accounts once they have aged. The resolving functions only compute paths;
 * ensure_private_dir does the creating and checking. purge_removed relies on parse_i64 to read the
 * time from a folder's name.
 */
#include "engine/app/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "engine/app/env.h"

namespace plumwick::app {
namespace fs = std::filesystem;

namespace {

bool all_space(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  // An empty text also counts as blank, so an empty PLUMWICK_DATA_DIR is ignored.
  return true;
}

std::string home_dir() {
  if (auto home = env_text("HOME"); home && !home->empty()) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed limit", hence the fallback size. The strings in pw point
  // into buf, so the home path is copied out on return.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 even when the user has no entry; only a non-null result means one was
  // found.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir)
    return pw.pw_dir;
  return {};
}

// LOCALAPPDATA when set (the layout of the other platform, kept for tools and
// tests that set it), else the XDG data folder.
fs::path base_dir() {
  if (auto local = env_text("LOCALAPPDATA")) return fs::path(*local);
  // A relative XDG_DATA_HOME is skipped, since it would depend on the current directory.
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  std::string home = home_dir();
  return home.empty() ? fs::path(".local/share") : fs::path(home) / ".local" / "share";
}

}  // namespace

bool create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fs::path parent = dir.parent_path();
  // The recursion ends at an existing folder, at an empty parent (a bare relative name) or at the
  // root, which is its own parent.
  if (!parent.empty() && parent != dir && !create_private_dirs(parent)) return false;
  // EEXIST covers another process creating the folder between the check above and mkdir; a file of
  // that name still fails.
  return ::mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && fs::is_directory(dir, ec));
}

Result<void> ensure_private_dir(const fs::path& dir) {
  if (!create_private_dirs(dir)) return err("no se pudo crear la carpeta " + dir.string());
  struct stat st{};
  // create_private_dirs accepts a link to a folder, so lstat is used to look at the link itself,
  // which then fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return err(dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return err("la carpeta no es segura: " + dir.string());
  // Any group or other bit triggers the change: 0755 & 077 is 055, so the folder is closed, while
  // 0700 gives 0 and is left alone. Ownership has already been checked.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return err(dir.string() + ": " + std::strerror(errno));
  return {};
}

fs::path resolve_data_dir() {
  if (auto dir = env_text("PLUMWICK_DATA_DIR"); dir && !all_space(*dir)) return fs::path(*dir);
  return base_dir() / "Quorvex Systems" / "Plumwick" / "v3";
}

std::optional<fs::path> legacy_home() {
  if (auto dir = env_text("PLUMWICK_LEGACY_HOME")) return fs::path(*dir);
  return base_dir() / "Plumwick";
}

bool legacy_store_exists(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "workspace.db", ec);
}

std::optional<int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN reads.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests for overflow before multiplying. At value -922337203685477580 a digit 8 still fits and
    // gives exactly INT64_MIN, while a 9 is refused.
    if (value < (kMin + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so unsigned 9223372036854775808 is refused here.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

int64_t unix_now_ms() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : ms;
}

void purge_removed(const fs::path& data_dir, int64_t now_ms) {
  std::error_code ec;
  fs::directory_iterator it(data_dir / "removed", ec);
  if (ec) return;
  const int64_t cutoff = now_ms - kRemovedKeepMs;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // Account ids contain hyphens themselves, so only the text after the last one is the time
    // stamp.
    auto dash = name.rfind('-');
    std::string_view stamp = dash == std::string::npos ? std::string_view(name)
                                                       : std::string_view(name).substr(dash + 1);
    auto when = parse_i64(stamp);
    // Names without a readable number stay. With a cutoff of 5000, a folder ending in "-4999" goes
    // and one ending in "-5000" is kept.
    if (!when || *when >= cutoff) continue;
    // Only real folders go; a symlink is never followed out of "removed".
    std::error_code sec;
    if (!fs::is_directory(fs::symlink_status(entry.path(), sec))) continue;
    fs::remove_all(entry.path(), sec);
  }
}

}  // namespace plumwick::app
