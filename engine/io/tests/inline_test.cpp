/*
 * Runs Markdown text through the inline parser and checks the styled characters, links and embeds
 * that come out. Most cases compare the compact string that debug makes of the result, so one
 * literal shows marks and links together, while the lossy flag is compared beside it. Other tests
 * read the link and embed records directly for what that string leaves out, such as titles and alt
 * text. The link scanner, the unescaping helper and the code span writer are also called on their
 * own.
 */
#include <gtest/gtest.h>

#include "engine/io/inline.h"
#include "engine/io/tests/render.h"

namespace plumwick::io {
namespace inline_test {

using namespace inline_md;
using testing::debug;

struct Case {
  const char* input;
  const char* styled;
  // Set apart from `styled` because text can come out unchanged and still count as lossy, as
  // "&amp;" does.
  bool lossy;
};

TEST(ParseInline, TableOfConstructs) {
  // In "**a*" the single closer uses up one of the two stars and the other stays as text. Strike
  // runs must match in length and be one or two long, so "~a~~" and "~~~a~~~" stay literal. A bare
  // address gives up a final "." or an unbalanced ")", but in "c.)" only the ")" goes. A link
  // binds tighter than emphasis, so "*[a*](b)" has no italics.
  const Case cases[] = {
      {"", "", false},
      {"plain", "plain", false},
      {"*a*", "<i>a</i>", false},
      {"_a_", "<i>a</i>", false},
      {"**a**", "<b>a</b>", false},
      {"__a__", "<b>a</b>", false},
      {"***a***", "<b><i>a</i></b>", false},
      {"**a*", "*<i>a</i>", false},
      {"*a**", "<i>a</i>*", false},
      {"~a~", "<s>a</s>", false},
      {"~~a~~", "<s>a</s>", false},
      {"~a~~", "~a~~", false},
      {"~~a~", "~~a~", false},
      {"~~~a~~~", "~~~a~~~", false},
      {"snake_case_word", "snake_case_word", false},
      {"a*b*c", "a<i>b</i>c", false},
      {"* a*", "* a*", false},
      {"\\*a\\*", "*a*", false},
      {"a\\", "a\\", true},
      {"a\\b", "a\\b", false},
      {"&amp;", "&amp;", true},
      {"& b", "& b", false},
      {"<u>a</u>", "<u>a</u>", false},
      {"a</u>", "a", true},
      {"<u>a", "<u>a</u>", true},
      {"<U>a</U>", "<U>a</U>", true},
      {"a < b", "a < b", false},
      {"[a](b)", "[a](b)", false},
      {"[a](<b c>)", "[a](b c)", false},
      {"[a](b'x')", "[a](b'x')", false},
      {"[a](<b>'x')", "[a](<b>'x')", true},
      {"[a][b]", "[a][b]", true},
      {"[^1]", "[^1]", true},
      {"[a]", "[a]", false},
      {"[a [b](c) d](e)", "[a b d](e)", true},
      {"![x](y)", "{img:y}", false},
      {"[f](att:1)", "{att:att:1}", false},
      {"`` a ` b ``", "<c>a ` b</c>", false},
      {"` `", "<c> </c>", false},
      {"`a", "`a", false},
      {"<http://a.b/c>", "[http://a.b/c](http://a.b/c)", false},
      {"<me@x.org>", "[me@x.org](mailto:me@x.org)", false},
      {"see www.ab.c now", "see [www.ab.c](http://www.ab.c) now", false},
      {"www.", "www.", false},
      {"go http://a.b/c.", "go [http://a.b/c](http://a.b/c).", false},
      {"(http://a.b/c)", "([http://a.b/c](http://a.b/c))", false},
      {"http://a.b/c.)", "[http://a.b/c.](http://a.b/c.))", false},
      {"`http://a.b/c`", "<c>http://a.b/c</c>", false},
      {"xhttp://a.b/c", "xhttp://a.b/c", false},
      {"[http://a.b](z)", "[http://a.b](z)", false},
      {"\xEF\xBF\xBC", "\xEF\xBF\xBC", true},
      {"*[a*](b)", "*[a*](b)", false},
      {"**a [b](c) d**", "<b>a </b>[<b>b</b>](c)<b> d</b>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_inline(c.input, false);
    EXPECT_EQ(debug(r.text), c.styled);
    EXPECT_EQ(r.lossy, c.lossy);
  }
}

TEST(ParseInline, LinkRecordsAreSharedAndCarryTitles) {
  auto r = parse_inline("[ab](u \"t\")", false);
  // One entry for each label character; the brackets, address and title take up none.
  ASSERT_EQ(r.text.size(), 2u);
  // The renderers tell links apart by pointer, so two equal records here would show as two links.
  EXPECT_EQ(r.text.links[0].get(), r.text.links[1].get());
  EXPECT_EQ(r.text.links[0]->title, "t");
  EXPECT_EQ(r.text.links[0]->kind, LinkTarget::kWritten);
  auto img = parse_inline("![x *y*](a.png \"t\")", false);
  // An image fills a single position however long its alt text is, and both its source and its alt
  // text keep the Markdown unparsed.
  ASSERT_EQ(img.text.size(), 1u);
  EXPECT_EQ(img.text.embeds[0]->source, "![x *y*](a.png \"t\")");
  EXPECT_EQ(img.text.embeds[0]->alt, "x *y*");
  // The same "[a]" is not lossy in the table above, where the second argument is false.
  EXPECT_EQ(parse_inline("[a]", true).lossy, true);
}

TEST(ParseInline, FlankingUsesUnicodeClasses) {
  // A no-break space is whitespace; a left quotation mark is punctuation.
  EXPECT_EQ(debug(parse_inline("a\xC2\xA0*b*", false).text), "a\xC2\xA0<i>b</i>");
  // The literals are split before "a" because a hex escape would take that letter as one more
  // digit.
  EXPECT_EQ(debug(parse_inline("*\xE2\x80\x9C" "a\xE2\x80\x9D*", false).text),
            "<i>\xE2\x80\x9C" "a\xE2\x80\x9D</i>");
  // Intraword underscore in a non-Latin script stays literal.
  EXPECT_EQ(debug(parse_inline("\xD0\xB0_\xD0\xB1_\xD0\xB2", false).text), "\xD0\xB0_\xD0\xB1_\xD0\xB2");
  // Rule of three.
  EXPECT_EQ(debug(parse_inline("*foo**bar**baz*", false).text), "<i>foo<b>bar</b>baz</i>");
  // The "**" could both open and close, and 1 + 2 is a multiple of three, so it may not pair with
  // either single star and stays as text.
  EXPECT_EQ(debug(parse_inline("*foo**bar*", false).text), "<i>foo**bar</i>");
}

TEST(LinkScan, Destinations) {
  struct L {
    const char* in;
    const char* dest;  // nullptr: no link
  };
  // Parentheses in a bare destination must balance or be escaped, while angle brackets let a ")"
  // stand alone. An empty destination is still a link, which is why nullptr and not "" marks the
  // absence of one.
  const L cases[] = {
      {"[a](b)", "b"},         {"[a] (b)", nullptr},   {"[a](  b  )", "b"},     {"[a](b c)", nullptr},
      {"[a](b(c)d)", "b(c)d"}, {"[a](b(c)", nullptr},  {"[a](b(c", nullptr},    {"[a](b\\)c)", "b)c"},
      {"[a](<b)c>)", "b)c"},   {"[a](<b<c>)", nullptr}, {"[a](b (t))", "b"},    {"[a](b \"t)", nullptr},
      {"[a]()", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto chars = utf8_to_chars(c.in);
    auto l = scan_link(chars, 0, chars.size());
    ASSERT_EQ(l.has_value(), c.dest != nullptr);
    if (l) {
      EXPECT_EQ(l->dest, c.dest);
    }
  }
  auto chars = utf8_to_chars("[a \\] b](c)");
  // An escaped bracket does not end the label, nor does one inside a code span. The label comes
  // back as written, with its backslash.
  EXPECT_EQ(scan_link(chars, 0, chars.size())->label, "a \\] b");
  chars = utf8_to_chars("[a `]` b](c)");
  EXPECT_EQ(scan_link(chars, 0, chars.size())->label, "a `]` b");
  // The end of 10 is the full length of the text in characters.
  EXPECT_EQ(scan_link(utf8_to_chars("[a](b (t))"), 0, 10)->title, "t");
  // A backslash goes only before punctuation, so "\c" keeps its own.
  EXPECT_EQ(unescape_punctuation("a\\*b\\c"), "a*b\\c");
}

// The fence is one backtick longer than the longest run inside: "a``b`" holds a run of two and
// gets three. A space is added at both ends when the content starts or ends with a backtick, or
// has a space at both ends, since a reader strips one from each side. Content of spaces alone is
// not stripped and needs no padding.
TEST(CodeSpan, FencesAndPadding) {
  EXPECT_EQ(write_code_span("a"), "`a`");
  EXPECT_EQ(write_code_span("a`b"), "``a`b``");
  EXPECT_EQ(write_code_span("`a"), "`` `a ``");
  EXPECT_EQ(write_code_span(" a "), "`  a  `");
  EXPECT_EQ(write_code_span("  "), "`  `");
  EXPECT_EQ(write_code_span("a``b`"), "``` a``b` ```");
}

}  // namespace inline_test
}  // namespace plumwick::io
