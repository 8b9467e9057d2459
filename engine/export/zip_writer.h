// A zip archive written entry by entry: deflate at level 6, UTF-8 names, the
// time 1980-01-01 00:00:00 and regular-file permissions 644 on every entry,
// no directory entries.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::exports {

class ZipWriter {
 public:
  // Creates (or replaces) the archive file; the error names the path.
  static Result<ZipWriter> create(const std::filesystem::path& path);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  Result<void> add(std::string_view name, std::span<const std::uint8_t> bytes);
  Result<void> add(std::string_view name, std::string_view text);
  // Writes the central directory and closes the file.
  Result<void> finish();

 private:
  ZipWriter() = default;
  void* zip_ = nullptr;
};

}  // namespace plumwick::exports
