// Where an import reads its files from: a folder on disk or named byte
// strings in memory, and the name helpers the import of files relies on.
//
// Names handed to a source come from the files being imported (links and
// image references of imported pages), so a source only reads names that
// stay inside its root: relative, "/"-separated, no "." or ".." component,
// no "\", no drive letter, no NUL. A folder source follows no link in any
// component of a name, and reads at most so much per file and in all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace plumwick::imports::tree {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kMaxImportFileBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxImportTotalBytes = std::uint64_t{4} << 30;

struct ReadLimits {
  std::uint64_t file_bytes = kMaxImportFileBytes;    // one file
  std::uint64_t total_bytes = kMaxImportTotalBytes;  // every file one source reads
};

class TreeSource {
 public:
  virtual ~TreeSource() = default;
  virtual std::vector<std::string> list() const = 0;
  virtual Result<Bytes> read(const std::string& name) const = 0;
  // Milliseconds since the Unix epoch.
  virtual std::optional<std::int64_t> modified(const std::string& name) const = 0;
};

// True when `name` is a relative "/"-separated path that cannot leave the
// root it is resolved against.
bool is_safe_relative(std::string_view name);
// `reference` (as written in the file `from`, both "/"-separated) resolved
// against the folder of `from`; "." and ".." components are folded. None
// when the result would leave the root, or the reference is absolute, has
// a drive letter, a "\", a NUL or a URL scheme.
std::optional<std::string> resolve_reference(std::string_view from, std::string_view reference);

// Entries of one folder listing in walk order: their names byte by byte.
bool file_name_less(std::string_view a, std::string_view b);
// Relative paths in the order of a walk that lists each folder by
// `file_name_less` and enters a folder where its name comes.
bool walk_order_less(std::string_view a, std::string_view b);
// Every file below `root`, relative with "/" between components, in walk
// order. Links are not followed.
std::vector<std::string> list_files(const std::filesystem::path& root);

class FolderSource final : public TreeSource {
 public:
  explicit FolderSource(std::filesystem::path root, ReadLimits limits = {})
      : root_(std::move(root)), limits_(limits) {}
  std::vector<std::string> list() const override { return list_files(root_); }
  // Opens each component below the root without following a link.
  Result<Bytes> read(const std::string& name) const override;
  std::optional<std::int64_t> modified(const std::string& name) const override;

 private:
  std::filesystem::path root_;
  ReadLimits limits_;
  mutable std::uint64_t total_read_ = 0;
};

class MemorySource final : public TreeSource {
 public:
  // A new name is appended; a known one gets the new bytes in its place.
  void add(const std::string& name, Bytes bytes);
  std::vector<std::string> list() const override { return names_; }
  Result<Bytes> read(const std::string& name) const override;
  std::optional<std::int64_t> modified(const std::string&) const override { return std::nullopt; }

 private:
  std::vector<std::string> names_;
  std::map<std::string, Bytes, std::less<>> files_;
};

// The whole file; one larger than `max_bytes` is refused.
Result<Bytes> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxImportFileBytes);

}  // namespace plumwick::imports::tree

namespace plumwick::imports::page_tree {

// The last component of the path without its extension; a name whose only
// "." is its first character, and "..", stay whole.
std::string file_stem(std::string_view path);
// Lower case, after the last "." of the file name; empty when it has none.
std::string extension_of(std::string_view path);
// The 32-hex-digit id at the end of a file name without extension, alone or
// after a title and a space or "-".
std::optional<std::string> name_id(std::string_view stem);
// Whether at least half of the Markdown and CSV files end in such an id.
bool names_have_ids(const tree::TreeSource& source);

}  // namespace plumwick::imports::page_tree
