// The blob chunks the test server keeps: one file per chunk in a folder
// beside the state file, or in memory when the server keeps no state file.
// A chunk's file name is the hex of its space, blob id and number, so no
// text of a request reaches a path as it was written. A file is written
// under a temporary name of its own and renamed into place: a chunk is whole
// or absent, even when the same chunk is sent twice at once.
//
// The chunks' reads and writes may run outside the server's lock, side by
// side: a route takes a `Hold` while it checks the caller under that lock
// and keeps it through its file work, and `remove_space` waits until no
// hold is left, so no chunk is written into a space after it was removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"

namespace plumwick::sync_test {

class BlobStore {
 public:
  // `dir` empty: memory only.
  explicit BlobStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  using Hold = std::shared_lock<std::shared_mutex>;
  Hold hold() const { return Hold(spaces_mu_); }

  Result<bool> has(const std::string& space, const std::string& blob, std::int64_t chunk) const;
  Result<void> put(const std::string& space, const std::string& blob, std::int64_t chunk, std::string_view bytes);
  // A file's chunk is read into `room`, whose memory is used again.
  Result<std::optional<std::string>> get(const std::string& space, const std::string& blob, std::int64_t chunk,
                                         std::string room = {}) const;
  // Every chunk of the space; waits for the holds taken before.
  Result<void> remove_space(const std::string& space);

 private:
  std::filesystem::path file(const std::string& space, const std::string& blob, std::int64_t chunk) const;

  std::filesystem::path dir_;
  mutable std::shared_mutex spaces_mu_;
  mutable std::mutex memory_mu_;  // guards `memory_`
  std::map<std::tuple<std::string, std::string, std::int64_t>, std::string> memory_;
};

}  // namespace plumwick::sync_test
