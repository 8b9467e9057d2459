#include <gtest/gtest.h>

#include <algorithm>

#include "engine/io/inline.h"
#include "engine/io/tests/render.h"

namespace plumwick::io::inline_md {
namespace writer_test {

// Builds a styled text from a plain string and a mark byte per character
// given as a string of digits (0-9 and a-f for the four low bits; 'g' = code).
StyledText styled(const char* text, const char* marks = nullptr) {
  Chars c = utf8_to_chars(text);
  std::vector<uint8_t> m(c.size(), 0);
  if (marks)
    for (size_t k = 0; k < c.size() && marks[k]; ++k) {
      char x = marks[k];
      m[k] = x == 'g' ? uint8_t{kCode} : static_cast<uint8_t>(x <= '9' ? x - '0' : x - 'a' + 10);
    }
  return StyledText::from_chars(std::move(c), std::move(m));
}

TEST(WriteRuns, DelimitersAndEscapes) {
  struct C {
    const char* text;
    const char* marks;
    const char* out;
  };
  const C cases[] = {
      {"a*b[c]d~e`f\\g", nullptr, "a\\*b\\[c\\]d\\~e\\`f\\\\g"},
      {"#!|>", nullptr, "#!|>"},
      {"snake_case", nullptr, "snake_case"},
      {"_a_", nullptr, "\\_a\\_"},
      {"a _b", nullptr, "a \\_b"},
      {"&amp; & b", nullptr, "\\&amp; & b"},
      {"<a <1 < b", nullptr, "\\<a <1 < b"},
      {"ab ", "111", "**ab** "},
      {" ab", "111", " **ab**"},
      {"ab", "13", "**a*b***"},
      {"ab", "23", "*a**b***"},
      {"ab", "33", "***ab***"},
      {"ab", "88", "<u>ab</u>"},
      {"ab", "44", "~~ab~~"},
      {"a`b", "ggg", "``a`b``"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_runs(styled(c.text, c.marks), U'*', false), c.out);
  }
  EXPECT_EQ(write_runs(styled("$5"), U'*', true), "\\$5");
  EXPECT_EQ(write_runs(styled("$5"), U'*', false), "$5");
}

TEST(WriteRuns, Links) {
  auto with_link = [](const char* text, std::string url, std::optional<std::string> title = {},
                      uint8_t kind = LinkTarget::kWritten) {
    StyledText t = styled(text);
    auto l = std::make_shared<LinkTarget>(LinkTarget{std::move(url), std::move(title), kind});
    for (auto& x : t.links) x = l;
    return t;
  };
  EXPECT_EQ(write_runs(with_link("a", "b c"), U'*', false), "[a](<b c>)");
  EXPECT_EQ(write_runs(with_link("a", "b(c"), U'*', false), "[a](<b(c>)");
  EXPECT_EQ(write_runs(with_link("a", ""), U'*', false), "[a](<>)");
  EXPECT_EQ(write_runs(with_link("a", "x y<z>"), U'*', false), "[a](<x y%3Cz%3E>)");
  EXPECT_EQ(write_runs(with_link("a", "b(c)\\d"), U'*', false), "[a](b(c)\\\\d)");
  EXPECT_EQ(write_runs(with_link("a", "u", "say \"hi\""), U'*', false), "[a](u \"say \\\"hi\\\"\")");
  EXPECT_EQ(write_runs(with_link("me@x.org", "mailto:me@x.org", {}, LinkTarget::kAutolink), U'*', false),
            "<me@x.org>");
  EXPECT_EQ(write_runs(with_link("www.a.b", "http://www.a.b", {}, LinkTarget::kBareUrl), U'*', false),
            "www.a.b");

  // Marks never reach across a link boundary.
  StyledText bold = styled("a b c", "11111");
  auto u = std::make_shared<LinkTarget>(LinkTarget{"u", {}, 0});
  bold.links[2] = u;
  EXPECT_EQ(write_runs(bold, U'*', false), "**a** [**b**](u) **c**");

  // Two adjacent links with equal contents stay two links.
  StyledText two = styled("ab");
  two.links[0] = std::make_shared<LinkTarget>(LinkTarget{"u", {}, 0});
  two.links[1] = std::make_shared<LinkTarget>(LinkTarget{"u", {}, 0});
  EXPECT_EQ(write_runs(two, U'*', false), "[a](u)[b](u)");
  EXPECT_EQ(write_inline(two, false), "[a](u)[b](u)");
}

TEST(WriteInline, RoundTripsParsedMarkdown) {
  const char* inputs[] = {
      "plain", "*a* and **b**", "***x***", "a ~~b~~ c", "<u>u</u>", "[l *i*](http://u \"t\")",
      "**bold [link](x) more**", "`code` and ``a`b``", "![img](a.png) [f](att:1)", "see www.a.bc",
      "<http://a.b>", "snake_case and 2*3*4", "\\*not\\* \\[x\\]", "a\nb",
      "mixed **bold _it_ bold**", "tail **b **",
  };
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    auto parsed = parse_inline(in, false);
    ASSERT_FALSE(parsed.lossy);
    std::string md = write_inline(parsed.text, false);
    EXPECT_TRUE(styled_equal(parse_inline(md, false).text, parsed.text, true)) << md;
  }
}

TEST(WriteInline, LadderFallsBackButKeepsCharacters) {
  // Italic on a lone punctuation mark between letters cannot be written with
  // "*" or "_" and read back; the characters survive.
  StyledText t = styled("a.b", "020");
  std::string md = write_inline(t, false);
  EXPECT_EQ(parse_inline(md, false).text.chars, t.chars);
  // Bold over "(x)" reads back with the mark moved off the parentheses.
  StyledText p = styled("a(x)b", "01110");
  auto back = parse_inline(write_inline(p, false), false).text;
  EXPECT_EQ(back.chars, p.chars);
  EXPECT_EQ(testing::debug(back), "a(<b>x</b>)b");
  // A "<" kept as text before an address and ">" must not become an e-mail
  // autolink when written back.
  for (const char* text : {"<1@x.y>", "<==u@a6nq>"}) {
    StyledText e = styled(text);
    EXPECT_EQ(parse_inline(write_inline(e, false), false).text.chars, e.chars) << text;
  }
  // A bare U+FFFC is not written, and what is escaped around it looks past it.
  EXPECT_EQ(parse_inline(write_inline(styled("<\xEF\xBF\xBCu>"), false), false).text.chars, styled("<u>").chars);
  // Embeds survive the last resort; a bare U+FFFC disappears.
  StyledText e = styled("\xEF\xBF\xBC\xEF\xBF\xBC");
  e.embeds[0] = std::make_shared<InlineEmbed>(InlineEmbed{"![x](y)", "x", "y", InlineEmbed::kImage});
  EXPECT_EQ(write_inline(e, false), "![x](y)");
  EXPECT_EQ(write_inline(StyledText{}, false), "");
  // A "!" before an attachment written as a link stays a "!": unescaped it
  // would make an image of the link.
  for (const char* in : {"a\\![x](att:1)", "a\\\\\\![x](att:1)"}) {
    SCOPED_TRACE(in);
    const StyledText read = parse_inline(in, false).text;
    const StyledText back = parse_inline(write_inline(read, false), false).text;
    EXPECT_EQ(back.chars, read.chars);
    ASSERT_TRUE(back.embeds.back());
    EXPECT_EQ(back.embeds.back()->kind, InlineEmbed::kAttachment);
  }
  // A backtick of an image's label that opened no code span where it was
  // read, and literal backticks after the image: escaped, the later ones
  // would close a span opened by the label, so the label's are escaped too;
  // a span the label closes itself (here hiding a bracket) is kept.
  for (const char* in : {"![a`b](y) x `` y", "![`]()``", "![`[` a`b](y) ``", "\xEF\xBF\xBC![`[`]()"}) {
    SCOPED_TRACE(in);
    const StyledText read = parse_inline(in, false).text;
    const std::size_t at = read.embeds[0] ? 0 : 1;  // after a bare U+FFFC, which is not written
    ASSERT_TRUE(read.embeds[at]);
    const StyledText back = parse_inline(write_inline(read, false), false).text;
    ASSERT_EQ(back.size(), read.size() - at);
    ASSERT_TRUE(back.embeds[0]);
    EXPECT_EQ(back.embeds[0]->alt, read.embeds[at]->alt);
    EXPECT_EQ(back.embeds[0]->url, read.embeds[at]->url);
    EXPECT_TRUE(std::equal(back.chars.begin(), back.chars.end(), read.chars.begin() + static_cast<std::ptrdiff_t>(at)));
  }
}

TEST(StyledEqual, LinksByIdentity) {
  StyledText a = styled("ab"), b = styled("ab");
  auto l = std::make_shared<LinkTarget>(LinkTarget{"u", {}, 0});
  a.links = {l, l};
  b.links = {l, std::make_shared<LinkTarget>(LinkTarget{"u", {}, 0})};
  EXPECT_FALSE(styled_equal(a, b, true));
  b.links[1] = l;
  EXPECT_TRUE(styled_equal(a, b, true));
  StyledText s1 = styled("a b", "111"), s2 = styled("a b", "101");
  EXPECT_TRUE(styled_equal(s1, s2, true));
  EXPECT_FALSE(styled_equal(s1, s2, false));
  EXPECT_EQ(trim_styled_marks(styled(" a ", "111")).marks, (std::vector<uint8_t>{0, 1, 0}));
}

}  // namespace writer_test
}  // namespace plumwick::io::inline_md
