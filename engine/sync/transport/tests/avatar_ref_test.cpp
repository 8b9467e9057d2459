/*
 * Checks the text form of an avatar reference: "av1" followed by a hash, a small picture and an
 * optional large blob. One test writes references and reads them back; the other runs a table of
 * texts through the parser, where a fault either rejects the whole text or only drops the blob.
 */
#include <gtest/gtest.h>

#include "common/base64.h"
#include "engine/sync/transport/avatar_ref.h"

namespace plumwick::transport {
namespace avatar_ref_test {

std::vector<std::uint8_t> webp(std::size_t n) {
  // The marker is 12 bytes long, so webp(13) is the marker and one 'x'.
  std::string s = "RIFF....WEBP";
  s.resize(n, 'x');
  return {s.begin(), s.end()};
}

TEST(AvatarRef, WritesAndReadsBack) {
  const std::string h(64, 'a');
  const AvatarRef plain{h, webp(13), std::nullopt};
  EXPECT_EQ(write_avatar_ref(plain), "av1;h=" + h + ";s=" + base64::encode_std(plain.small));
  EXPECT_EQ(parse_avatar_ref(write_avatar_ref(plain)), plain);
  const AvatarRef full{h, webp(100), AvatarBlob{"blob1", "k:1", 262144}};
  EXPECT_EQ(write_avatar_ref(full), "av1;h=" + h + ";s=" + base64::encode_std(full.small) + ";b=blob1;k=k:1;n=262144");
  EXPECT_EQ(parse_avatar_ref(write_avatar_ref(full)), full);
}

TEST(AvatarRef, AcceptsRejectsOrDropsTheBlob) {
  // Capital hex digits are accepted in the hash.
  const std::string h(64, 'F'), s = ";s=" + base64::encode_std(webp(20));
  const std::string base = "av1;h=" + h + s;
  enum Want { rejected, no_blob, blob };
  // A malformed number such as "12a" rejects the text, while a well-formed one out of range, 0 or
  // 262145, only loses the blob. Unknown fields like "x=1" are skipped.
  const std::pair<std::string, Want> cases[] = {
      {base, no_blob},
      {"av2;h=" + h + s, rejected},
      {base + ";junk", rejected},
      {"av1;h=" + std::string(63, 'a') + s, rejected},
      {"av1;h=" + std::string(65, 'a') + s, rejected},
      {"av1;h=" + std::string(64, 'g') + s, rejected},
      {"av1;h=" + h + ";s=" + base64::encode_std(webp(6145)), rejected},
      {"av1;h=" + h + ";s=" + base64::encode_std(std::string(20, 'x')), rejected},
      {"av1;h=" + h, rejected},
      {base + ";b=x;k=k;n=262144", blob},
      {base + ";b=x;k=k;n=262145", no_blob},
      {base + ";b=x;k=k;n=0", no_blob},
      {base + ";b=x;k=k;n=12a", rejected},
      {base + ";b=x;k=k;n=", rejected},
      {base + ";b=" + std::string(100, 'b') + ";k=k;n=5", no_blob},
      {base + ";b=;k=k;n=5", no_blob},
      {base + ";b=x;n=5", no_blob},
      {base + ";x=1;b=x;k=k;n=5", blob},
      {"av1;h=" + std::string(64, '0') + ";h=" + h + s, no_blob},
  };
  for (const auto& [text, want] : cases) {
    auto ref = parse_avatar_ref(text);
    EXPECT_EQ(ref.has_value(), want != rejected) << text;
    if (ref) {
      EXPECT_EQ(ref->large.has_value(), want == blob) << text;
    }
  }
  // When a field is repeated the last one wins, and the hash keeps its capitals.
  EXPECT_EQ(parse_avatar_ref("av1;h=" + std::string(64, '0') + ";h=" + h + s)->hash, h);
}

}  // namespace avatar_ref_test
}  // namespace plumwick::transport
