/*
 * Checks the small text helpers that the Markdown writers use: plain text from runs, checkbox
 * lines, quotes, table rows and indented lines. Each test feeds short literals to one or two
 * helpers and compares the exact output, and no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/md_text.h"

namespace plumwick::io {
namespace md_text_test {

using Lines = std::vector<std::string>;

TEST(MdText, InlinePlainText) {
  const md::NameLookup titles = [](const std::string& id) -> std::optional<std::string> {
    if (id == "p1") return "Plan";
    return std::nullopt;
  };
  const md::NameLookup users = [](const std::string& id) -> std::optional<std::string> {
    if (id == "u1") return "Eva";
    return std::nullopt;
  };
  const auto embed = [](const char* json) { return Run::embed_run(json::parse(json).value()); };
  // An embed adds nothing when a field has the wrong type or is missing, or when the lookup does
  // not know its id. Of the three page embeds only p1 gives text, and the unknown user leaves no
  // "@" behind.
  struct Case {
    RichText runs;
    std::string out;
  } cases[] = {
      {{Run::text_run("Due "), embed(R"({"m":"date","start":"2024-05-01","time":"09:30"})")}, "Due 2024-05-01 09:30"},
      {{embed(R"({"m":"date","time":5})")}, ""},
      {{Run::text_run("a"), embed(R"({"m":"eq","tex":"x^2"})"), Run::text_run("b")}, "ax^2b"},
      {{embed(R"({"m":"eq","tex":1})")}, ""},
      {{embed(R"({"m":"page","id":"p1"})"), embed(R"({"m":"page","id":"p2"})"), embed(R"({"m":"page"})")}, "Plan"},
      {{embed(R"({"m":"user","id":"u1"})"), Run::text_run(" & "), embed(R"({"m":"user","id":"u2"})")}, "@Eva & "},
      {{embed(R"({"m":"att","id":"a"})"), embed(R"({"m":3})"), embed(R"({})")}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(md::inline_plain_text(c.runs, titles, users), c.out) << c.out;
}

// The marker byte counts only at the start, after optional blanks, and only with a space or "x "
// after it. Lines that do not fit come back untouched, including their indentation.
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

TEST(MdText, QuotedIndentedLinesAndTableRows) {
  // The blank line gets a bare ">" without a trailing space, and the object replacement character
  // U+FFFC becomes a space.
  EXPECT_EQ(md::quote_lines({"a *b*", "", "x\xEF\xBF\xBCy"}, "  "), (Lines{"  > a \\*b\\*", "  >", "  > x y"}));
  EXPECT_EQ(md::quote_lines({"end "}, ""), Lines{"> end"});

  std::string out = "x";
  // Rows are appended, so the "x" already in the string must survive.
  html::write_table_row(out, {"a", "b"});
  html::write_table_row(out, {});
  EXPECT_EQ(out, "x| a | b |\n|  |\n");

  std::string item = "- a";
  // The 1 skips the first entry, which "- a" already holds. Blank lines get no indentation.
  html::indent_lines({"a", "b", "", "c"}, 1, "  ", item);
  EXPECT_EQ(item, "- a\n  b\n\n  c");
}

}  // namespace md_text_test
}  // namespace plumwick::io
