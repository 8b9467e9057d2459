/*
 * Checks form encoding in both directions and the text written into a Markdown table cell.
 */
#include <gtest/gtest.h>

#include "engine/io/bridge.h"
#include "engine/io/from_blocks.h"

namespace plumwick::io {
namespace form_encoding_test {

TEST(FormEncoding, EncodeDecode) {
  EXPECT_EQ(form_urlencode("Año (2).md"), "A%C3%B1o+%282%29.md");
  EXPECT_EQ(form_urlencode("a-b_c.d*e+f"), "a-b_c.d*e%2Bf");
  EXPECT_EQ(form_urldecode("%e2%82%ac"), "€");
  // A cut-off UTF-8 sequence decodes to the replacement character, whereas a malformed percent
  // escape fails the whole string.
  EXPECT_EQ(form_urldecode("%C3"), "\uFFFD");
  EXPECT_EQ(form_urldecode("a+b"), "a b");
  EXPECT_EQ(form_urldecode("100%"), std::nullopt);
  EXPECT_EQ(form_urldecode("%4"), std::nullopt);
  EXPECT_EQ(form_urldecode("%zz"), std::nullopt);
}

TEST(MarkdownTableCell, Text) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An empty cell becomes one space. Only the line feed turns into a break, so a carriage return
  // before it stays.
  for (const Case& c : std::initializer_list<Case>{
           {"", " "},
           {"\n", "<br>"},
           {"a\nb", "a<br>b"},
           {"a\r\nb", "a\r<br>b"},
           {"  ", "  "},
           {"a|b", "a|b"},
       }) {
    EXPECT_EQ(from_blocks::table_cell_text(c.in), c.out) << c.in;
  }
}

}  // namespace form_encoding_test
}  // namespace plumwick::io
