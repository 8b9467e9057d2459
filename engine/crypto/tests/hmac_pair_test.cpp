#include "engine/crypto/hmac_pair.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/crypto/primitives.h"

namespace plumwick::crypto {
namespace hmac_pair_test {

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(((i + seed) * 2654435761u) >> 13);
  return out;
}

// Both MACs equal OpenSSL's one-shot HMAC, with both codes, for lengths
// around the block and padding edges and keys shorter than, as long as and
// longer than a block, the bytes handed in pieces of several sizes.
TEST(HmacSha256Pair, MatchesHmacForEveryLengthKeyAndPiece) {
  const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1'000'003};
  const std::size_t key_sizes[][2] = {{32, 32}, {0, 64}, {65, 100}};
  const std::size_t pieces[] = {1, 7, 64, 4096, SIZE_MAX};
  for (const LaneCode code : {LaneCode::best, LaneCode::portable})
    for (const auto& [first_size, second_size] : key_sizes)
      for (const std::size_t size : sizes)
        for (const std::size_t piece : pieces) {
          if (size > 10'000 && piece < 64) continue;
          const Bytes first = pattern(first_size, 1), second = pattern(second_size, 2), content = pattern(size, 3);
          HmacSha256Pair pair(first, second, code);
          for (std::size_t at = 0; at < size;) {
            const std::size_t n = std::min(piece, size - at);
            pair.update(ByteView(content).subspan(at, n));
            at += n;
          }
          const auto [a, b] = pair.finish();
          SCOPED_TRACE(testing::Message() << "code " << int(code) << " keys " << first_size << "/" << second_size
                                          << " size " << size << " piece " << piece);
          EXPECT_EQ(a, hmac_sha256(first, content));
          EXPECT_EQ(b, hmac_sha256(second, content));
        }
}

}  // namespace hmac_pair_test
}  // namespace plumwick::crypto
