#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/md_text.h"

namespace plumwick::io {
namespace {

using Lines = std::vector<std::string>;

TEST(MdText, CheckboxPlaceholderLines) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  \x01x buy milk", "- [x] buy milk"},
      {"\x01 call", "- [ ] call"},
      {"\x01 ", "- [ ] "},
      {"\x01y call", "\x01y call"},  // not a placeholder
      {"\x01", "\x01"},
      {"  plain", "  plain"},
      {"a \x01x", "a \x01x"},  // not at the start
  };
  for (const Case& c : cases) EXPECT_EQ(md::checkbox_placeholder_lines({c.in}), Lines{c.out}) << c.in;
}

TEST(MdText, QuotedLinesAndTableRows) {
  EXPECT_EQ(md::quote_lines({"a *b*", "", "x\xEF\xBF\xBCy"}, "  "), (Lines{"  > a \\*b\\*", "  >", "  > x y"}));
  EXPECT_EQ(md::quote_lines({"end "}, ""), Lines{"> end"});

  std::string out = "x";
  html::write_table_row(out, {"a", "b"});
  html::write_table_row(out, {});
  EXPECT_EQ(out, "x| a | b |\n|  |\n");
}

}  // namespace
}  // namespace plumwick::io
