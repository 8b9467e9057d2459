// One answer of the attachment addresses, as both the loopback server and the
// native window's "att" scheme send it: a status, headers in order, and a
// part of an open file that the transport streams in pieces (never the whole
// file in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace plumwick::desktop::shell {

// A file open for reading; closed when the last holder lets go.
class OpenFile {
 public:
  static Result<std::shared_ptr<OpenFile>> open(const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // Reads up to `n` bytes at `offset` (fewer only at the end of the file).
  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t n) const;

 private:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

struct FileAnswer {
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;  // content-type among them
  std::shared_ptr<OpenFile> file;  // none: an empty body
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  // The value of a header (names compared without case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

using FileAnswerDone = std::function<void(FileAnswer)>;

// Answers one attachment address. `path` is the address's path after the
// scheme's prefix ("/ACCOUNT/PAGE/ATT", encoded), `range` the request's
// "Range" header, `origin` the interface's own origin (the only one its
// answers may be read from). `done` is called once, from any thread.
using AttachmentSource =
    std::function<void(std::string_view path, std::optional<std::string> range, std::string origin,
                       FileAnswerDone done)>;

}  // namespace plumwick::desktop::shell
