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

TEST(Base64, PublicDecodingGivesWhatStrictDecodingGives) {
  // Every text of up to 8 characters over characters that meet each rule
  // (zero and non-zero trailing bits, "+" and "/", padding,
  // characters of neither alphabet), and the encodings of longer byte strings
  // with one character changed.
  constexpr std::string_view chars = "AQgh+/=-";
  std::vector<std::string> texts = {"", "Zm9vYmFy", "Zm9vYg==", "Zm9vYmE=", "Zm9v\n", " Zm9v"};
  for (std::size_t len : {1u, 2u, 3u, 4u, 5u, 8u}) {
    std::string text(len, 'A');
    const std::size_t free = std::min<std::size_t>(len, 4);  // the last characters vary
    std::size_t total = 1;
    for (std::size_t i = 0; i < free; ++i) total *= chars.size();
    for (std::size_t k = 0; k < total; ++k) {
      for (std::size_t i = 0, r = k; i < free; ++i, r /= chars.size()) text[len - 1 - i] = chars[r % chars.size()];
      texts.push_back(text);
      texts.push_back(std::string(len, '/') + text);
    }
  }
  std::vector<std::uint8_t> all(300);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t n = 0; n <= all.size(); n += 23) {
    const std::string good = encode_std(std::span<const std::uint8_t>(all.data(), n));
    texts.push_back(good);
    for (std::size_t at = 0; at < good.size(); at += 7)
      for (char c : {'=', '-', '\0', 'A'}) {
        std::string changed = good;
        changed[at] = c;
        texts.push_back(changed);
      }
  }
  std::size_t decoded = 0;
  for (const std::string& t : texts) {
    const auto want = decode_std(t);
    ASSERT_EQ(decode_std_public(t), want) << testing::PrintToString(t);
    decoded += want.has_value();
  }
  // Both outcomes are met often.
  EXPECT_GT(decoded, 500u);
  EXPECT_GT(texts.size() - decoded, 500u);
  // A byte outside ASCII is no character of the alphabet (libsodium's
  // decoder takes some of them for one).
  for (std::string t : {"/w==", "Zm9v", "Zm9vYmE="})
    for (std::size_t at = 0; at < t.size(); ++at)
      for (char c : {'\x80', '\xc3', '\xff'}) {
        std::string changed = t;
        changed[at] = c;
        EXPECT_FALSE(decode_std_public(changed)) << testing::PrintToString(changed);
      }
}

}  // namespace base64_test
}  // namespace plumwick::base64
