// Blob ids and keys of attachment contents worked out while the contents
// were being stored (from the same read as their digest), kept for the
// upload step so that it need not read each file a second time for them.
// An entry counts only for the very space keys it was made with, and is
// taken once; a few are kept, the oldest going first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/crypto/blobs.h"

namespace plumwick::sync {

class MacsAhead {
 public:
  static constexpr std::size_t kKept = 16;

  MacsAhead();
  ~MacsAhead();
  MacsAhead(const MacsAhead&) = delete;
  MacsAhead& operator=(const MacsAhead&) = delete;

  void keep(std::string sha256, std::string space, std::int64_t epoch, const crypto::blobs::BlobSpaceKeys& keys,
            crypto::blobs::BlobMacs macs);
  // The MACs kept for this content under exactly these keys, once.
  std::optional<crypto::blobs::BlobMacs> take(std::string_view sha256, std::string_view space, std::int64_t epoch,
                                              const crypto::blobs::BlobSpaceKeys& keys);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plumwick::sync
