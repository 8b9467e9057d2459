#include "engine/store/text.h"

#include <gtest/gtest.h>

#include <string>

namespace plumwick::store {
namespace text_test {

// Character prefixes across the eight-byte runs of ASCII and the characters
// of two, three and four bytes around them; an invalid byte counts as one.
TEST(PrefixChars, CountsCharactersNotBytes) {
  const struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"", 5, ""},
      {"abcdefghijklmnop", 0, ""},
      {"abcdefghijklmnop", 8, "abcdefgh"},
      {"abcdefghijklmnop", 11, "abcdefghijk"},
      {"abcdefghijklmnop", 40, "abcdefghijklmnop"},
      {"abcdefg\u00e9hijklmnop", 9, "abcdefg\u00e9h"},
      {"abcdefgh\u20ac\U0001F600ijklmnop", 10, "abcdefgh\u20ac\U0001F600"},
      {"\u00e9abcdefghijklmnop", 9, "\u00e9abcdefgh"},
      {"abcdefghijklmnopqrstuvwx\xff" "yz", 26, "abcdefghijklmnopqrstuvwx\xff" "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(prefix_chars(c.text, c.n), c.want) << c.text << " " << c.n;
}

}  // namespace text_test
}  // namespace plumwick::store
