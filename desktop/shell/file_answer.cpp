/*
 * Opens an attachment for reading at given positions and looks up the headers of an answer. The
 * size is taken once at opening, so size() does not follow a file that later grows or shrinks.
 */
#include "desktop/shell/file_answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plumwick::desktop::shell {

Result<std::shared_ptr<OpenFile>> OpenFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(std::string("no se pudo abrir el adjunto: ") + std::strerror(errno));
  struct stat st {};
  // fstat measures the descriptor itself, so the size belongs to the file that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("no se pudo medir el adjunto");
  }
  return std::shared_ptr<OpenFile>(new OpenFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

OpenFile::~OpenFile() { ::close(fd_); }

Result<std::size_t> OpenFile::read_at(std::uint64_t offset, char* out, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the file position alone, so reads at different offsets do not disturb each
    // other. It may return less than asked, hence the loop.
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return err(std::string("no se pudo leer el adjunto: ") + std::strerror(errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::optional<std::string_view> FileAnswer::header(std::string_view name) const {
  // Folds ASCII letters only, whatever the locale; the first matching header wins.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) same = lower(k[i]) == lower(name[i]);
    if (same) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace plumwick::desktop::shell
