/*
 * Writes a small redirect page into a new folder and ties both to one movable object. `write`
 * makes the folder first and the object right after it, so each later error return also deletes
 * what was made so far. An empty `folder_` marks an object that owns nothing; the moves and
 * `remove` rely on this. `launcher_base` chooses where the folder goes.
 */
#include "desktop/shell/launcher_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "engine/app/env.h"

namespace plumwick::desktop::shell {
namespace fs = std::filesystem;

namespace {

// The address as an HTML attribute: it holds only the loopback address and
// hexadecimal digits, but is escaped all the same.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string page_for(std::string_view url) {
  const std::string href = html_escaped(url);
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + href + "\">\n"
         "<title>Plumwick</title></head>\n<body><a href=\"" + href + "\">Plumwick</a></body></html>\n";
}

Error io_error(const fs::path& p, int errnum) { return Error(p.string() + ": " + std::strerror(errnum)); }

}  // namespace

LauncherFile::LauncherFile(fs::path folder, fs::path file) : folder_(std::move(folder)), file_(std::move(file)) {}

// The source is left with empty paths, so its destructor does not delete the folder that now
// belongs here.
LauncherFile::LauncherFile(LauncherFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}

LauncherFile& LauncherFile::operator=(LauncherFile&& other) noexcept {
  if (this != &other) {
    // The folder held until now goes first: after the assignment nothing would name it.
    remove();
    folder_ = std::exchange(other.folder_, {});
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

LauncherFile::~LauncherFile() { remove(); }

void LauncherFile::remove() {
  if (folder_.empty()) return;
  ::unlink(file_.c_str());
  ::rmdir(folder_.c_str());
  folder_.clear();
  file_.clear();
}

Result<LauncherFile> LauncherFile::write(const fs::path& base, std::string_view url) {
  // mkdtemp replaces the six X in place, so `pattern` then holds the real folder name.
  std::string pattern = (base / "plumwick-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(io_error(base, errno));  // made 0700
  LauncherFile launcher(pattern, fs::path(pattern) / "open.html");
  int fd = ::open(launcher.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(launcher.file_, errno));
  const std::string page = page_for(url);
  std::string_view rest = page;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so it is saved first.
      int e = errno;
      ::close(fd);
      return std::unexpected(io_error(launcher.file_, e));
    }
    // A short write goes on from where it stopped: 300 of 400 bytes taken leaves 100.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(io_error(launcher.file_, errno));
  return launcher;
}

fs::path launcher_base(const fs::path& data_dir) {
  if (auto runtime = app::env_text("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute()) {
    std::error_code ec;
    // With `ec` a failed lookup gives false instead of throwing, and `data_dir` is used.
    if (fs::is_directory(*runtime, ec)) return fs::path(*runtime);
  }
  return data_dir;
}

}  // namespace plumwick::desktop::shell
