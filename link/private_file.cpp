/*
 * Creates folders and files closed to other users, returning each failed system call it checks as
 * a LinkError.
 */
#include "link/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plumwick::link {

namespace fs = std::filesystem;

LinkResult<void> make_private_dir(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
  if (ec) return fail(LinkError::from_io(ec));
  return {};
}

LinkResult<void> write_private_file(const fs::path& path, std::string_view content) {
  ::unlink(path.c_str());
  // After the unlink, O_EXCL refuses anything still or again at the path, a link included, so the
  // content goes only into a file made here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(LinkError::from_errno());
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is taken before close, which may overwrite errno.
      LinkError e = LinkError::from_errno();
      ::close(fd);
      return fail(std::move(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(LinkError::from_errno());
  return {};
}

}  // namespace plumwick::link
