#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/units/text_units.h"

namespace plumwick::utf {
namespace text_units_test {

TEST(Utf8, Validation) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {{}, true},
      {{'a', 'b'}, true},
      {{0xc3, 0xab}, true},                 // ë
      {{0xf0, 0x9f, 0x98, 0x80}, true},     // U+1F600
      {{0xc0, 0xaf}, false},                // overlong
      {{0xe0, 0x80, 0xaf}, false},          // overlong
      {{0xed, 0xa0, 0x80}, false},          // surrogate
      {{0xf4, 0x90, 0x80, 0x80}, false},    // above U+10FFFF
      {{0xe2, 0x82}, false},                // truncated
      {{0x80}, false},
      {{0xff}, false},
      {{0xc3}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(std::span<const std::uint8_t>(c.bytes)), c.ok);
    EXPECT_EQ(is_valid(std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size())), c.ok);
  }
  EXPECT_TRUE(is_valid("año ✓ 😀"));
}

// Long runs of ASCII are passed over many bytes at a time: a fault just
// inside, at or past the end of such a run, and one in the text's last
// bytes, is still found where it starts.
TEST(Utf8, FirstInvalidAfterAsciiRuns) {
  struct Case {
    std::size_t ascii;     // ASCII bytes before the sequence
    std::string sequence;  // then these bytes
    std::size_t after;     // then this many ASCII bytes
    std::optional<std::size_t> at;
  } cases[] = {
      {15, "\xff", 20, 15},
      {16, "\xff", 20, 16},
      {17, "\xff", 0, 17},
      {31, "\xc3", 0, 31},          // cut at the end
      {32, "\xc3\xab", 33, std::nullopt},
      {33, "\xe2\x82", 16, 33},      // truncated by ASCII
      {40, "\xed\xa0\x80", 1, 40},  // surrogate
      {47, "\xc3\xab\x80", 17, 49}, // a stray continuation after a valid pair
      {64, "", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.ascii, 'a') + c.sequence + std::string(c.after, 'z');
    EXPECT_EQ(first_invalid(text), c.at) << c.ascii << " + " << c.sequence.size();
  }
}

TEST(Utf8, ReplacementDecodingAndTrim) {
  // A malformed sequence reads as one U+FFFD with the continuation bytes it holds.
  struct Case {
    std::string_view text;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a\xc3\xab", {U'a', U'ë'}},
      {"\xe2\x82z", {0xFFFD, U'z'}},
      {"\xe0\x80\xaf!", {0xFFFD, U'!'}},
      {"\xff\x80", {0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < c.text.size();) got.push_back(next_or_replacement(c.text, i));
    EXPECT_EQ(got, c.chars) << c.text;
  }

  EXPECT_EQ(trim_white_space("\u3000 \t a b\u00a0\n"), "a b");
  EXPECT_EQ(trim_white_space("\u2028\u2029"), "");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // ZERO WIDTH SPACE is not White_Space
}

TEST(Utf8, ManyValuesAppendAsOneAtATime) {
  // Appended to texts short and long, so that the text grows while written.
  const std::u32string values[] = {U"", U"abc", U"a\u00e9\u0800\uffff\U00010000\U0010ffff z",
                                   std::u32string(300, U'\u00e9') + U"mar", std::u32string(1000, U'x'),
                                   U"0123456789abcdef\u00e9ghijklmnopqrstuvw\U0001f600xyz"};
  for (const std::string& before : {std::string(), std::string("r\xc3\xado "), std::string(40, 'q')})
    for (const std::u32string& v : values) {
      std::string one = before;
      for (char32_t c : v) append(one, c);
      std::string many = before;
      append(many, std::span<const char32_t>(v));
      EXPECT_EQ(many, one) << before.size() << " " << v.size();
      EXPECT_EQ(encode(v), one.substr(before.size()));
    }
}

TEST(Utf8, CodePointCountOfMixedTexts) {
  // Whole words of ASCII, words holding a longer form, and the tail.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abcdefgh", 8},
      {"abcdefghijklmnopq", 17},
      {"abcdefg\xc3\xa9hijklmno", 16},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80" "abcdefgh\xe2\x82\xac", 11},
      {std::string(64, 'x') + "r\xc3\xado", 67},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(code_point_count(text), n) << text;
}

}  // namespace text_units_test
}  // namespace plumwick::utf
