#include "common/base64.h"

#include <gtest/gtest.h>

namespace plumwick::base64 {
namespace base64_test {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string_view plain, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_std(c.plain), c.std);
    EXPECT_EQ(encode_url(c.plain), c.url);
    EXPECT_EQ(decode_std(c.std), bytes(c.plain)) << c.std;
    EXPECT_EQ(decode_url(c.url), bytes(c.plain)) << c.url;
  }
}

TEST(Base64, AlphabetsDiffer) {
  const std::vector<std::uint8_t> b = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(encode_std(b), "+/+/");
  EXPECT_EQ(encode_url(b), "-_-_");
  EXPECT_EQ(decode_std("+/+/"), b);
  EXPECT_EQ(decode_url("-_-_"), b);
  EXPECT_FALSE(decode_std("-_-_"));
  EXPECT_FALSE(decode_url("+/+/"));
}

TEST(Base64, StrictDecodingRefusesNonCanonicalText) {
  for (std::string_view bad : {
           "Zg",        // padding missing
           "Zg=",       // padding short
           "Zg===",     // padding too long
           "Zh==",      // trailing bits not zero
           "Zm9=",      // trailing bits not zero
           "Zg==Zg==",  // data after padding
           "Zm9v ",     // white space is the caller's to trim
           " Zm9v",
           "Zm 9v",
           "Z",         // a lone character is no byte
           "=",
           "Zm9v\n",
       })
    EXPECT_FALSE(decode_std(bad)) << bad;

  for (std::string_view bad : {"Zg==", "Zg=", "Zh", "Zm9", "Z", "Zm9v=", "Zm9 v"})
    EXPECT_FALSE(decode_url(bad)) << bad;
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    std::span<const std::uint8_t> part(all.data(), n);
    std::vector<std::uint8_t> want(part.begin(), part.end());
    EXPECT_EQ(decode_std(encode_std(part)), want);
    EXPECT_EQ(decode_url(encode_url(part)), want);
  }
}

}  // namespace base64_test
}  // namespace plumwick::base64
