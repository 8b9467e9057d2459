// A plain read-only file for the blob steps: POSIX reads, errors carried as
// the system's text, closed on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/error.h"

namespace plumwick::sync {

class FileReader {
 public:
  static Result<FileReader> open(const std::filesystem::path& path);
  FileReader(FileReader&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader();

  Result<std::uint64_t> size() const;
  // One read into `out`; 0 at the end of the file.
  Result<std::size_t> read_some(std::span<std::uint8_t> out);
  // Reads until `out` is full or the file ends; the count read.
  Result<std::size_t> fill(std::span<std::uint8_t> out);
  // The same from `offset`, leaving the file position alone (any thread).
  Result<std::size_t> fill_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace plumwick::sync
