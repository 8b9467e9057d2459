/*
 * Finds the socket path of an application and trims the end of received lines. `socket_path` goes
 * through `socket_dir`, which creates the folder if needed and has `check_private_dir` approve it
 * before a path is built.
 */
#include "link/transport/endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crdt/units/text_units.h"

namespace plumwick::link {

namespace fs = std::filesystem;

namespace {

LinkError not_private(const fs::path& dir) { return LinkError::transport("carpeta de sockets no privada: " + dir.string()); }

}  // namespace

LinkResult<void> check_private_dir(const fs::path& dir, uid_t uid) {
  struct stat st{};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(dir.c_str(), &st) != 0) return fail(LinkError::from_io(std::error_code(errno, std::generic_category())));
  // The mask 07777 takes in the setuid, setgid and sticky bits, so 01700 is refused just as 0755
  // is.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 07777) != 0700) return fail(not_private(dir));
  return {};
}

LinkResult<fs::path> socket_dir() {
  const uid_t uid = ::getuid();
  fs::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the folder under /tmp.
  if (runtime && *runtime && fs::path(runtime).is_absolute()) dir = fs::path(runtime) / "quorvex";
  else dir = fs::path("/tmp") / ("quorvex-" + std::to_string(uid));
  // An existing entry is no error yet; it may be a file or belong to another user, which the check
  // below finds out.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(LinkError::from_io(std::error_code(errno, std::generic_category())));
  if (auto ok = check_private_dir(dir, uid); !ok) return fail(std::move(ok).error());
  return dir;
}

LinkResult<fs::path> socket_path(const SuiteApp& app) {
  auto dir = socket_dir();
  if (!dir) return fail(std::move(dir).error());
  fs::path path = *dir / ("quorvex-" + std::string(app.id) + ".sock");
  // The lock file beside it is longer still, but it is an ordinary path.
  if (path.native().size() > kMaxSocketPath) return fail(LinkError::transport("ruta de socket demasiado larga"));
  return path;
}

// Removes one white-space character per round. The result is a view into the caller's text, which
// must outlive it.
std::string_view trim_line_end(std::string_view line) {
  while (!line.empty()) {
    const unsigned char last = static_cast<unsigned char>(line.back());
    if (last == ' ' || (last >= 0x09 && last <= 0x0D)) {
      line.remove_suffix(1);
      continue;
    }
    if (last < 0x80) break;
    // A white-space character beyond ASCII: decode the last scalar.
    std::size_t start = line.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80 && line.size() - start < 4) --start;
    const std::string_view tail = line.substr(start);
    // A malformed tail is kept, leaving bad bytes for the caller to see.
    if (!utf::is_valid(tail)) break;
    char32_t c = 0;
    const auto lead = static_cast<unsigned char>(tail[0]);
    if (tail.size() == 2) c = lead & 0x1F;
    else if (tail.size() == 3) c = lead & 0x0F;
    else c = lead & 0x07;
    // Each later byte adds six bits: E3 80 80 starts as 3, becomes 0xC0 and then 0x3000, the
    // ideographic space, which is trimmed.
    for (std::size_t i = 1; i < tail.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(tail[i]) & 0x3F);
    const bool space = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    if (!space) break;
    line.remove_suffix(tail.size());
  }
  return line;
}

}  // namespace plumwick::link
