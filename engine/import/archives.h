// Zip archives as trees of files: one archive read entry by entry without
// unpacking it, and the sources that present an archive holding further
// part archives ("Export-Part-1.zip", ...) as one tree, the union of its
// parts and its loose files. Part archives are written to temporary files in
// a work folder and read from there, up to three levels deep.
//
// Entry names never become paths: an entry whose name has a "..", "." or
// empty component, a "\", a NUL or a drive letter is left out, and nested
// archives are written under generated names. Every entry is inflated with a
// cap (one of a few MiB in one call into a buffer of the size it claims,
// checked against its CRC-32; any other as a stream), and all entries read
// through one import (nested archives included) share one budget of
// inflated and temporary bytes, so an archive that inflates without end is
// refused instead of exhausting memory or disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "engine/import/sources.h"

namespace plumwick::imports::tree {

struct ArchiveBudget {
  std::uint64_t entry_bytes = kMaxImportFileBytes;  // one entry read into memory
  std::uint64_t total_bytes = kMaxImportTotalBytes;  // all entries read into memory
  std::uint64_t temp_bytes = kMaxImportTotalBytes;   // all temporary files
  std::uint64_t total_used = 0;
  std::uint64_t temp_used = 0;
};

class ZipSource final : public TreeSource {
 public:
  static Result<std::unique_ptr<ZipSource>> open(const std::filesystem::path& path,
                                                 std::shared_ptr<ArchiveBudget> budget);
  ~ZipSource() override;
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  std::vector<std::string> list() const override;
  Result<Bytes> read(const std::string& name) const override;
  std::optional<std::int64_t> modified(const std::string& name) const override;
  // The entry streamed into a file (created or replaced); it counts against
  // the temporary bytes, not the cap of one entry in memory.
  Result<void> extract(const std::string& name, const std::filesystem::path& target) const;

 private:
  struct Entry {
    std::string name;
    std::uint64_t pos_in_dir = 0, num_file = 0;  // the reader's file position
    std::uint32_t dos_date = 0;
  };
  ZipSource() = default;
  const Entry* find(const std::string& name) const;
  // The entry read whole: its stored bytes in one read, inflated in one
  // call into a buffer of its size and checked against its CRC-32. None
  // when it is not a plain entry well within the budget, or any of that
  // fails: the streamed read then gives the verdict.
  std::optional<Bytes> read_whole(const Entry& entry) const;
  // Inflates the entry into `sink`, refusing more than `cap` bytes.
  template <class Sink>
  Result<void> stream(const Entry& entry, std::uint64_t cap, Sink&& sink) const;

  void* zip_ = nullptr;
  // Taken while one entry is inflated: the reader has one current entry, so
  // a second read meanwhile (from another thread, or from inside a read) is
  // refused instead of corrupting the first.
  mutable std::atomic<bool> in_use_{false};
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> by_name_;  // the first entry of each name
  std::shared_ptr<ArchiveBudget> budget_;
};

class FilteredSource final : public TreeSource {
 public:
  FilteredSource(std::shared_ptr<const TreeSource> inner, std::unordered_set<std::string> names)
      : inner_(std::move(inner)), names_(std::move(names)) {}
  std::vector<std::string> list() const override;
  Result<Bytes> read(const std::string& name) const override { return inner_->read(name); }
  std::optional<std::int64_t> modified(const std::string& name) const override { return inner_->modified(name); }

 private:
  std::shared_ptr<const TreeSource> inner_;
  std::unordered_set<std::string> names_;
};

// The first child that lists a name serves it.
class MergedSource final : public TreeSource {
 public:
  explicit MergedSource(std::vector<std::shared_ptr<const TreeSource>> children);
  std::vector<std::string> list() const override { return names_; }
  Result<Bytes> read(const std::string& name) const override;
  std::optional<std::int64_t> modified(const std::string& name) const override;

 private:
  std::vector<std::shared_ptr<const TreeSource>> children_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> owner_;
};

// The number of "…-Part-N.zip" (any case); 0 without one or on overflow.
std::int64_t part_number(std::string_view name);

// The archive as one tree. Temporary files are appended to `temporary`
// before they are written, so the caller can remove them on every path out.
Result<std::shared_ptr<const TreeSource>> unpack_archives(const std::filesystem::path& archive,
                                                          const std::filesystem::path& work_folder,
                                                          std::vector<std::filesystem::path>& temporary,
                                                          unsigned depth, std::shared_ptr<ArchiveBudget> budget);

}  // namespace plumwick::imports::tree
