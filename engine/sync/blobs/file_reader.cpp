/*
 * Reads a file through one descriptor that the object owns, either from the running file position
 * or at a given offset. The filling calls loop over short reads, so a count below the span's size
 * means the file ended. An error part-way discards the count, though bytes may already be in the
 * span.
 */
#include "engine/sync/blobs/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plumwick::sync {

namespace {

Error io_error(int code) { return Error("io", std::strerror(code)); }

}  // namespace

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  return FileReader(fd);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> FileReader::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(io_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> FileReader::read_some(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means a signal came before any byte was read, so the read can be repeated.
    if (errno != EINTR) return std::unexpected(io_error(errno));
  }
}

Result<std::size_t> FileReader::fill(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const std::size_t n = PW_TRY(read_some(out.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<std::size_t> FileReader::fill_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t got = 0;
  while (got < out.size()) {
    // Offset and target advance together: with 4096 bytes wanted at 8192 and 1000 read, the next
    // call asks for 3096 at 9192.
    const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace plumwick::sync
