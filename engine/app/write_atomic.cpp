#include "engine/app/write_atomic.h"

#include "engine/app/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace plumwick::app {
namespace fs = std::filesystem;

namespace {

Error write_error(std::string_view what, const fs::path& p, int errnum) {
  return Error(std::string(what) + " " + p.string() + ": " + std::strerror(errnum));
}

}  // namespace

Result<void> replace_file(const fs::path& path, const fs::path& tmp, std::string_view bytes,
                          unsigned mode) {
  fs::path parent = path.parent_path();
  if (!parent.empty() && !create_private_dirs(parent)) return err("no se pudo crear " + parent.string());
  // A temporary file left by an earlier run goes; the new one is always a
  // fresh file, never a link planted at its name nor a file another user
  // could have opened.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(write_error("no se pudo escribir", tmp, errno));
  // The mode is exact, whatever the process's umask.
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(write_error("no se pudo escribir", tmp, e));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(write_error("no se pudo escribir", tmp, e));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(write_error("no se pudo escribir", tmp, e));
  }
  if (::close(fd) != 0) return std::unexpected(write_error("no se pudo escribir", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected(write_error("no se pudo reemplazar", path, errno));
  // Make the rename itself durable.
  int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") name = "f";
  return replace_file(path, path.parent_path() / ("." + name + ".tmp"), bytes, mode);
}

}  // namespace plumwick::app
