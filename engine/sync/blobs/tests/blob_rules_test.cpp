// What a recorded blob must look like before it names a request or a file.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "engine/sync/blobs/blob_rules.h"

namespace plumwick::sync {
namespace blob_rules_test {

TEST(BlobRules, BlobIds) {
  // 32 bytes are 256 bits, which take 43 characters of 6 bits without padding. The last character
  // carries only 4 of them, so its two low bits must be zero: that is why 42 "A" and a "B" is
  // refused below.
  const std::string mac_id = base64::encode_url(std::string(32, '\xfb'));  // uses "-" and "_"
  ASSERT_EQ(mac_id.size(), 43u);
  EXPECT_TRUE(is_blob_id(mac_id));
  for (const std::string& bad : {std::string(), std::string(42, 'A'), std::string(44, 'A'), std::string(42, 'A') + "B",
                                std::string(42, 'A') + "=", std::string("../") + std::string(40, 'A'),
                                std::string(41, 'A') + "%2", std::string(42, 'A') + "\xc3"})
    EXPECT_FALSE(is_blob_id(bad)) << bad;
}

TEST(BlobRules, ChunkCountsBoundBySize) {
  constexpr std::int64_t kChunk = 4'194'304;
  struct Case {
    std::int64_t size, chunks;
    bool ok;
  };
  // The count may not exceed the size divided by the chunk size, rounded up, and is at least 1
  // even for an empty file. 10,000,000 bytes fill 2.4 chunks, so 3 passes and 4 does not. With
  // INT64_MAX, rounding up by addition would overflow.
  const Case cases[] = {
      {0, 1, true},          {0, 2, false},         {1, 1, true},
      {kChunk, 1, true},     {kChunk, 2, false},    {kChunk + 1, 2, true},
      {10'000'000, 3, true}, {10'000'000, 2, true}, {10'000'000, 4, false},
      {5, 0, false},         {5, -1, false},        {-1, 1, false},
      {INT64_MAX, INT64_MAX, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checked_chunk_count(c.size, c.chunks).has_value(), c.ok) << c.size << " / " << c.chunks;
}

}  // namespace blob_rules_test
}  // namespace plumwick::sync
