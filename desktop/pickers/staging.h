// Files that pass through a browser tab, where no native file dialog opens.
// An upload is written into a private folder of the data folder with a random
// name, and only the files of that folder are handed on as picked; an export
// is written into such a folder and read back by the tab as a download.
//
//   Staging staging(data_dir);
//   const std::string id = PW_TRY(staging.create());
//   PW_TRY(staging.write(id, "Notes/a.md", 0, bytes));
//   const fs::path picked = PW_TRY(staging.path(id, "Notes"));
//
// Every staging folder lies in DATA/staging (both 0700). A name inside one is
// a relative "/"-separated path under the import's own rules: no "", "." or
// ".." segment, not absolute, no "\", no drive, no NUL. A file is written in
// order, one chunk after the other (each chunk starts where the file ends),
// and read in chunks, so a large file never sits whole in memory. The
// staging folders of an earlier run are removed by `clean`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::desktop::pickers {

// The most bytes one write or read carries.
inline constexpr std::size_t kStagingChunkBytes = std::size_t{4} << 20;

class Staging {
 public:
  explicit Staging(std::filesystem::path data_dir);

  // Removes every staging folder (those of an earlier run).
  void clean() const;
  // A new empty folder; the answer is its id.
  Result<std::string> create() const;
  // The absolute path of `name` in the folder `id` (which must exist).
  Result<std::filesystem::path> path(std::string_view id, std::string_view name) const;
  // Writes `bytes` at `offset` of the file `name`, making its folders: offset
  // 0 starts the file afresh, any other must be the file's current size.
  Result<void> write(std::string_view id, std::string_view name, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) const;
  struct Chunk {
    std::string bytes;
    std::uint64_t size = 0;  // of the whole file
  };
  // At most `length` (and kStagingChunkBytes) bytes from `offset`.
  Result<Chunk> read(std::string_view id, std::string_view name, std::uint64_t offset, std::size_t length) const;
  // Removes the folder `id` with everything in it.
  Result<void> remove(std::string_view id) const;

 private:
  Result<std::filesystem::path> folder(std::string_view id) const;
  std::filesystem::path root_;
};

}  // namespace plumwick::desktop::pickers
