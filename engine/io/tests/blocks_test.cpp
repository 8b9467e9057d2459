/*
 * Pins down how Markdown text is cut into blocks, how lines are escaped when written, and when two
 * texts count as equivalent. Larger tests run a table of inputs with expected results and print
 * the input of a failing case. The round-trip conversion builds on the same functions, so a
 * changed expectation here can change which constructs it accepts.
 */
#include <gtest/gtest.h>

#include "engine/io/blocks.h"

namespace plumwick::io::blocks {
namespace blocks_test {

// The k-th block as a T. A failed EXPECT does not stop the test, but at() and std::get throw on a
// bad index or another type. The reference points into `d`, which must outlive it.
template <class T>
const T& only(const MdDocument& d, size_t k = 0) {
  EXPECT_LT(k, d.blocks.size());
  return std::get<T>(d.blocks.at(k));
}

TEST(ParseBlocks, Fences) {
  auto d = parse_blocks("```sql\nx\n```");
  ASSERT_EQ(d.blocks.size(), 1u);
  const auto& f = only<Fence>(d);
  EXPECT_EQ(f.fence, "```");
  EXPECT_EQ(f.info, "sql");
  EXPECT_EQ(f.content, "x");
  EXPECT_EQ(f.closing, "```");

  // Without a closing line the fence runs to the end of the text. The empty line after the last
  // line feed belongs to it, hence "x\n".
  auto open = parse_blocks("```sql\nx\n");
  EXPECT_FALSE(only<Fence>(open).closing);
  EXPECT_EQ(only<Fence>(open).content, "x\n");

  // A backtick in the info text rules out a backtick fence, as the line may be inline code; a
  // tilde fence has no such limit.
  EXPECT_TRUE(std::holds_alternative<Line>(parse_blocks("``` a`b").blocks[0]));
  EXPECT_TRUE(std::holds_alternative<Fence>(parse_blocks("~~~ a`b").blocks[0]));

  // Three backticks cannot close a fence of four, so they are content; five can, which leaves "b"
  // as the second block.
  auto longer = parse_blocks("````\na\n```\n`````\nb");
  ASSERT_EQ(longer.blocks.size(), 2u);
  EXPECT_EQ(only<Fence>(longer).content, "a\n```");

  // A fence inside a quote is kept whole as raw. It ends with its quoted closing line or before
  // the first line without ">".
  auto q = parse_blocks("> ```\n> code\n> ```\nafter");
  EXPECT_EQ(only<Raw>(q).text, "> ```\n> code\n> ```");
  auto q2 = parse_blocks("> ```\n> code\nout");
  EXPECT_EQ(only<Raw>(q2).text, "> ```\n> code");
}

TEST(ParseBlocks, Tables) {
  auto d = parse_blocks("| a | b |\n|---|:-:|\n| 1 | 2 |\n\nx");
  const auto& t = only<Table>(d);
  EXPECT_EQ(t.header, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.aligns, (std::vector<Align>{Align::none, Align::center}));
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(std::holds_alternative<Table>(parse_blocks("a | b\n--- | ---").blocks[0]));
  EXPECT_FALSE(std::holds_alternative<Table>(parse_blocks("a |\n---").blocks[0]));
  using to_blocks::split_table_row;
  // An escaped pipe does not split, and its backslash stays in the cell; the round-trip conversion
  // removes it later.
  EXPECT_EQ(split_table_row("x \\| y"), (std::vector<std::string>{"x \\| y"}));
  EXPECT_EQ(split_table_row("| a |"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(split_table_row("| a \\|"), (std::vector<std::string>{"a \\|"}));
  EXPECT_EQ(split_table_row("||"), (std::vector<std::string>{""}));
  // Rows keep their own cell count and are neither cut nor filled to the header's two.
  auto ragged = parse_blocks("|a|b|\n|-|-|\n|1|2|3|\n|1|");
  EXPECT_EQ(only<Table>(ragged).rows[0].size(), 3u);
  EXPECT_EQ(only<Table>(ragged).rows[1].size(), 1u);
}

TEST(ParseBlocks, LinesRefsAndLineEnds) {
  auto refs = parse_blocks("[x]: /a/b");
  EXPECT_TRUE(refs.link_refs);
  EXPECT_EQ(only<Raw>(refs).text, "[x]: /a/b");
  auto empty = parse_blocks("");
  ASSERT_EQ(empty.blocks.size(), 1u);
  EXPECT_EQ(only<Line>(empty).kind, LineKind::paragraph);
  EXPECT_EQ(parse_blocks("a\n").blocks.size(), 2u);
  auto crlf = parse_blocks("a\r\nb\r\n");
  EXPECT_TRUE(crlf.crlf);
  EXPECT_EQ(only<Line>(crlf).line, "a");
  // One bare line feed is enough to turn `crlf` off, and the carriage return then stays in the
  // line's text.
  auto mixed = parse_blocks("a\r\nb\nc");
  EXPECT_FALSE(mixed.crlf);
  EXPECT_EQ(only<Line>(mixed).line, "a\r");
}

TEST(HtmlBlock, StartAndEnd) {
  struct C {
    std::vector<std::string> lines;
    bool prev_blank;
    // Index of the block's last line, counted from 0; nullopt means that no HTML block starts.
    std::optional<size_t> end;
  };
  // A comment or <pre> ends at its closing mark, even across a blank line, and an unclosed comment
  // runs to the last line. A <div> ends before the next blank line. An unknown tag such as <divx>
  // opens a block only after a blank line, while <div> needs none.
  const C cases[] = {
      {{"<!-- a -->", "x"}, true, 0},
      {{"<!--", "x", "-->", "y"}, true, 2},
      {{"<!-- a", "b"}, true, 1},
      {{"    <div>", "x"}, true, std::nullopt},
      {{"   <div>", "x", "", "y"}, true, 1},
      {{"<DIV class=x>", "a"}, false, 1},
      {{"</div>"}, false, 0},
      {{"<divx>", "a"}, true, 1},
      {{"<divx>", "a"}, false, std::nullopt},
      {{"<pre>", "", "x", "</PRE>", "y"}, false, 3},
      {{"<span>"}, true, 0},
      {{"<span>text"}, true, std::nullopt},
      {{"<![CDATA[x]]>", "y"}, true, 0},
      {{"<!DOCTYPE html>", "y"}, true, 0},
      {{"\t<!-- x -->"}, true, 0},
      {{"\t<div>"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    auto got = html_block_condition([&](size_t k) { return line_at(c.lines, k); }, c.lines.size(), 0,
                                    c.prev_blank);
    EXPECT_EQ(got, c.end);
  }
}

TEST(ClassifyParagraph, Kinds) {
  struct C {
    const char* line;
    // Tied to the order of the variant's types: 0 is a line, 3 an image, 4 an attachment, 5 a
    // rule. Reordering them breaks the table.
    int variant;  // MdBlock index
    LineKind kind;
    const char* marker;
    const char* content;
  };
  // A number of ten digits is no list marker. Closing hashes stay in a heading's content, and an
  // image or attachment link must fill the whole line to become a block of its own.
  const C cases[] = {
      {"***", 5, {}, "", ""},
      {"- - -", 5, {}, "", ""},
      {"_ _ _ ", 5, {}, "", ""},
      {"   ---", 5, {}, "", ""},
      {"--", 0, LineKind::paragraph, "", "--"},
      {"-", 0, LineKind::bullet, "-", ""},
      {"1.", 0, LineKind::ordered, "1.", ""},
      {"+ item", 0, LineKind::bullet, "+ ", "item"},
      {"-\titem", 0, LineKind::bullet, "-\t", "item"},
      {"## Title ##", 0, LineKind::heading, "## ", "Title ##"},
      {"#hashtag", 0, LineKind::paragraph, "", "#hashtag"},
      {"#######", 0, LineKind::paragraph, "", "#######"},
      {"#", 0, LineKind::heading, "#", ""},
      {"007) x", 0, LineKind::ordered, "007) ", "x"},
      {"1234567890. x", 0, LineKind::paragraph, "", "1234567890. x"},
      {"- [x] done", 0, LineKind::task, "- [x] ", "done"},
      {"- [ ]", 0, LineKind::task, "- [ ]", ""},
      {"[x] done", 0, LineKind::paragraph, "", "[x] done"},
      {"> > quote", 0, LineKind::paragraph, "> > ", "quote"},
      {">     code", 0, LineKind::paragraph, ">     ", "code"},
      {"> ---", 0, LineKind::paragraph, "> ", "---"},
      {"![cat](a.png)", 3, {}, "", ""},
      {"![cat](a.png) x", 0, LineKind::paragraph, "", "![cat](a.png) x"},
      {"**![cat](a.png)**", 0, LineKind::paragraph, "", "**![cat](a.png)**"},
      {"[report](att:abc)", 4, {}, "", ""},
      {"[report](att:abc) and more", 0, LineKind::paragraph, "", "[report](att:abc) and more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MdBlock b = classify_paragraph(c.line, false, nullptr);
    ASSERT_EQ(static_cast<int>(b.index()), c.variant);
    if (auto* l = std::get_if<Line>(&b)) {
      EXPECT_EQ(l->kind, c.kind);
      EXPECT_EQ(l->marker, c.marker);
      EXPECT_EQ(l->content, c.content);
    }
  }
  auto h = std::get<Line>(classify_paragraph("## Title ##", false, nullptr));
  EXPECT_EQ(h.level, 2u);
  auto o = std::get<Line>(classify_paragraph("007) x", false, nullptr));
  EXPECT_EQ(o.number, 7);
  EXPECT_EQ(o.delimiter, ')');
  auto t = std::get<Line>(classify_paragraph("1. [X] a", false, nullptr));
  EXPECT_EQ(t.kind, LineKind::task);
  EXPECT_TRUE(t.checked);
  EXPECT_EQ(t.number, 1);
  auto img = std::get<Image>(classify_paragraph("![cat](a.png)", true, nullptr));
  EXPECT_EQ(img.alt, "cat");
  EXPECT_EQ(img.url, "a.png");
  auto att = std::get<Attachment>(classify_paragraph("[report](att:abc)", true, nullptr));
  EXPECT_EQ(att.label, "report");
  EXPECT_EQ(att.id, "abc");
}

TEST(ClassifyParagraph, IndentedCodeDependsOnWhatCameBefore) {
  auto kinds = [](const char* text) {
    std::string out;
    for (auto& b : parse_blocks(text).blocks) out += std::holds_alternative<Raw>(b) ? 'R' : 'L';
    return out;
  };
  // Four spaces make code after an empty line or at the very start, but not straight after a
  // paragraph or list item. 'R' stands for raw, 'L' for a line.
  EXPECT_EQ(kinds("\n    code"), "LR");
  EXPECT_EQ(kinds("  \n    code"), "LL");
  EXPECT_EQ(kinds("\n    a\n    b"), "LRR");
  EXPECT_EQ(kinds("p\n    code"), "LL");
  EXPECT_EQ(kinds("- item\n    code"), "LL");
  EXPECT_EQ(kinds("- item\n\n    code"), "LLR");
  EXPECT_EQ(kinds("    # x"), "R");
}

TEST(LineEscape, StartsAndClosingHashes) {
  // The backslash goes before the character that makes the marker, so "1." becomes "1\.". Text
  // that would not be read as a marker, such as "#hashtag" or ten digits, is left alone.
  const std::pair<const char*, const char*> starts[] = {
      {"1. not a list", "1\\. not a list"}, {"10) x", "10\\) x"}, {"1234567890. x", "1234567890. x"},
      {"#hashtag", "#hashtag"}, {"-x", "-x"}, {"#", "\\#"}, {"-", "\\-"}, {"# a", "\\# a"},
      {"+", "\\+"}, {"> a", "\\> a"}, {"---", "\\---"}, {"===", "\\==="}, {"___", "\\___"},
      {"2)", "2\\)"}, {"*a", "*a"}, {"", ""},
  };
  for (auto [in, out] : starts) EXPECT_EQ(escape_line_start(in), out) << in;
  // Hashes after a space could be read as a heading's closing sequence and need the escape; those
  // of "C#" are part of the word.
  EXPECT_EQ(escape_block_text("Title ##"), "Title \\##");
  EXPECT_EQ(escape_block_text("#"), "\\#");
  EXPECT_EQ(escape_block_text("C#"), "C#");
  Line h;
  h.kind = LineKind::heading;
  h.marker = "##";
  // A marker without its space gets one when text follows, or "##Title" would no longer be a
  // heading.
  EXPECT_EQ(write_line(h, "Title"), "## Title");
  h.marker = "## ";
  EXPECT_EQ(write_line(h, "Title"), "## Title");
  EXPECT_EQ(write_line(h, "C# ##"), "## C# \\##");
  EXPECT_EQ(write_line(h, ""), "## ");
  Line task;
  task.kind = LineKind::task;
  task.marker = "- [ ] ";
  EXPECT_EQ(write_line(task, "[x] a"), "- [ ] [x] a");
  Line p;
  EXPECT_EQ(write_line(p, "1. a"), "1\\. a");
}

TEST(Equivalence, BlocksCompareByMeaning) {
  // Bullet signs, delimiters, fence lengths and table padding may differ; list numbers, quote
  // depth, a missing closing fence and extra cells may not.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"* a", "- a", true},
      {"1. a", "1) a", true},
      {"1. a", "2. a", false},
      {"- a", "  - a", false},
      {"  - a", "   - a", true},
      {"\t- a", "    - a", true},
      {"                  - a", "                    - a", true},
      {"## Title", "## Title ##", false},
      {"*a*", "_a_", true},
      {"```js\nx\n```", "~~~~ js \nx\n~~~~", true},
      {"```\nx", "```\nx\n```", false},
      {"> a", ">a", true},
      {"> > a", "> a", false},
      {"---", "***", true},
      {"|a|b|\n|-|-|\n|1|2|", "| a | b |\n|---|---|\n| 1 | 2 |", true},
      {"|a|b|\n|-|-|\n|1|2|", "|a|b|\n|-|-|\n|1|2||", false},
      {"[label]\n\n[label]: /u", "[label] \n\n[label]: /u", false},
      {"a &amp; b", "a &amp; b", true},
      {"a &amp; b", "a &amp;  b", false},
  };
  for (auto [x, y, eq] : cases) EXPECT_EQ(markdown_equivalent(x, y), eq) << x << " | " << y;
  // Two columns make one level and a tab counts as four columns. The level stops at 8, which is
  // why 18 and 20 spaces compare equal above.
  EXPECT_EQ(indent_level("\t"), 2);
  EXPECT_EQ(indent_level(std::string(40, ' ')), 8);
}

}  // namespace blocks_test
}  // namespace plumwick::io::blocks
