// Two HMAC-SHA256 over the same bytes under two keys, in one pass over the
// bytes on one thread (see sha256_lanes.h): the blob id and the blob key of
// a content cost about what one of them costs alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/crypto/primitives.h"
#include "engine/crypto/secret.h"
#include "engine/crypto/sha256_lanes.h"

namespace plumwick::crypto {

class HmacSha256Pair {
 public:
  HmacSha256Pair(ByteView first_key, ByteView second_key, LaneCode code = LaneCode::best);
  ~HmacSha256Pair();
  HmacSha256Pair(const HmacSha256Pair&) = delete;
  HmacSha256Pair& operator=(const HmacSha256Pair&) = delete;

  void update(ByteView data);
  // The MAC under the first key, then under the second; once.
  std::pair<Digest32, Digest32> finish();

 private:
  LaneCode code_;
  std::array<Sha256State, 2> inner_, outer_;  // key material: zeroed when gone
  std::array<std::uint8_t, 64> pending_{};    // the bytes of an unfinished block
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace plumwick::crypto
