#include "engine/crypto/safety_number.h"

#include <gtest/gtest.h>

namespace plumwick::crypto {
namespace safety_number_test {

TEST(SafetyNumber, DigitsAndOrder) {
  Bytes ka(32), kb(32, 0xff);
  for (std::size_t i = 0; i < ka.size(); ++i) ka[i] = static_cast<std::uint8_t>(i);
  // Reference values computed independently from the published scheme.
  const std::string a = safety_fingerprint(as_bytes("alice"), ka);
  const std::string b = safety_fingerprint(as_bytes("bob"), kb);
  EXPECT_EQ(a, "312853211110151013083951080530");
  EXPECT_EQ(b, "653968558363047393508215669756");
  // Both users compute the same number; the smaller half comes first.
  EXPECT_EQ(safety_number(as_bytes("alice"), ka, as_bytes("bob"), kb), a + b);
  EXPECT_EQ(safety_number(as_bytes("bob"), kb, as_bytes("alice"), ka), a + b);
  // One byte of a key or an id changes that half only.
  Bytes kb2 = kb;
  kb2[31] = 0xfe;
  const std::string changed = safety_number(as_bytes("alice"), ka, as_bytes("bob"), kb2);
  EXPECT_EQ(changed.size(), 60u);
  EXPECT_NE(changed.find(a), std::string::npos);
  EXPECT_EQ(changed.find(b), std::string::npos);
  EXPECT_NE(safety_fingerprint(as_bytes("bob!"), kb), b);
}

}  // namespace safety_number_test
}  // namespace plumwick::crypto
