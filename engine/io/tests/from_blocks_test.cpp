/*
 * Builds trees of block records, writes them as Markdown and compares the text. Two switches shape
 * the output: export mode, which changes indents, line breaks and escapes, and tight, which joins
 * blocks with one line feed where a blank line would stand. Some tests read Markdown into blocks
 * and write it out again to show that nothing changes on the way. The last ones build chains 20000
 * blocks deep to check the depth limit and the running time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/block_store.h"
#include "engine/io/from_blocks.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io {
namespace from_blocks_test {

using from_blocks::MarkdownContext;

// The record gets a text even when it is empty; blocks tested without any text are built from
// BlockRecord directly.
BlockRecord blk(std::string type, std::string_view text = {}, std::vector<BlockRecord> kids = {}) {
  BlockRecord r(std::move(type), rich_text::from_text(text));
  r.kids = std::move(kids);
  return r;
}
// Takes the record by value and returns it, so calls can be nested to set several attributes.
BlockRecord with(BlockRecord r, std::string key, json::Value v) { return std::move(r).with_attr(std::move(key), std::move(v)); }

std::string out(const std::vector<BlockRecord>& blocks, bool export_mode, bool tight = false) {
  MarkdownContext ctx;
  ctx.export_mode = export_mode;
  return from_blocks::blocks_to_markdown(ctx, blocks, "", tight);
}

TEST(FromBlocks, Separators) {
  EXPECT_EQ(out({}, true), "");
  EXPECT_EQ(out({}, false, true), "");
  // Two line feeds part A from B and each empty paragraph adds one, which makes four. Tight export
  // drops the empty paragraphs, while tight output outside export keeps them.
  EXPECT_EQ(out({blk("p", "A"), blk("p"), blk("p"), blk("p", "B")}, true), "A\n\n\n\nB");
  EXPECT_EQ(out({blk("p", "A"), blk("p"), blk("p"), blk("p", "B")}, true, true), "A\nB");
  EXPECT_EQ(out({blk("p"), blk("p", "A"), blk("p")}, true), "A");
  EXPECT_EQ(out({blk("p"), blk("p")}, true), "");
  // Neighbouring list items of any of these kinds are joined by one line feed; a paragraph beside
  // a list is set off by a blank line.
  EXPECT_EQ(out({blk("ul", "a"), blk("ul", "b"), blk("p", "c"), blk("ol", "d"), blk("todo", "e")}, true),
            "- a\n- b\n\nc\n\n1. d\n- [ ] e");
  EXPECT_EQ(out({blk("p", "A"), blk("p"), blk("p", "B")}, false, true), "A\n\nB");
}

TEST(FromBlocks, Numbering) {
  EXPECT_EQ(out({blk("ol", "a"), blk("ol", "b"), blk("ol", "c")}, false, true), "1. a\n2. b\n3. c");
  // Only the first item needs a start, as the following ones count on from it. A block in between,
  // even an empty paragraph, begins again at 1, and a start that is not whole is ignored.
  EXPECT_EQ(out({with(blk("ol", "a"), "start", 5), blk("ol", "b")}, false, true), "5. a\n6. b");
  EXPECT_EQ(out({blk("ol", "a"), blk("p", "x"), blk("ol", "b")}, false, true), "1. a\nx\n1. b");
  EXPECT_EQ(out({blk("ol", "a"), blk("p"), blk("ol", "b")}, true), "1. a\n\n1. b");
  EXPECT_EQ(out({with(blk("ol", "a"), "start", -2)}, false, true), "-2. a");
  EXPECT_EQ(out({blk("ol", "a"), with(blk("ol", "b"), "start", 2.5)}, false, true), "1. a\n2. b");
}

TEST(FromBlocks, TextLines) {
  EXPECT_EQ(out({blk("p", "a\nb")}, false, true), "a\nb");
  EXPECT_EQ(out({blk("p", "a\nb")}, true), "a<br>b");
  // Leading spaces and tabs are written as character references, since plain ones would be read as
  // indentation or lost. The space between the words stays plain.
  EXPECT_EQ(out({blk("p", "  \tx y")}, true), "&#32;&#32;&#9;x y");
  // Only the boolean true ticks the box; the string "true" does not.
  EXPECT_EQ(out({with(blk("todo", "t"), "checked", true), with(blk("todo", "u"), "checked", "true")}, true),
            "- [x] t\n- [ ] u");
  EXPECT_EQ(out({blk("quote", "q", {blk("p", "c")})}, true), "> q\n> c");
  // The blank line between the children carries the quote mark too, without which the quote would
  // end there. Outside export the children are indented by two spaces.
  EXPECT_EQ(out({blk("quote", "q", {blk("p", "c"), blk("p", "d")})}, true), "> q\n> c\n>\n> d");
  EXPECT_EQ(out({blk("quote", "q", {blk("quote", "c")})}, true), "> q\n> > c");
  EXPECT_EQ(out({blk("quote", "q", {blk("p", "c")})}, false, true), "> q\n  c");
  EXPECT_EQ(out({blk("ul", "a", {blk("ul", "b")})}, true), "- a\n    - b");
  EXPECT_EQ(out({blk("ul", "a", {blk("ul", "b")})}, false, true), "- a\n  - b");
  // Export indents a child by four spaces under a bullet but by five here, the width of "100. ".
  // Line mode gives two under a bullet and four here.
  EXPECT_EQ(out({with(blk("ol", "a", {blk("p", "b")}), "start", 100)}, true), "100. a\n     b");
  EXPECT_EQ(out({with(blk("ol", "a", {blk("p", "b")}), "start", 100)}, false, true), "100. a\n    b");
  // Compares the marker alone, leaving open how the "#" in the heading's text is written.
  EXPECT_EQ(out({blk("h2", "# x")}, false, true).substr(0, 3), "## ");
  EXPECT_EQ(out({blk("p", "# x")}, false, true), "\\# x");
}

TEST(FromBlocks, Constructs) {
  EXPECT_EQ(out({with(blk("h2", "T", {blk("p", "c")}), "toggle", true)}, true),
            "<details>\n<summary>## T</summary>\n\nc\n\n</details>");
  EXPECT_EQ(out({blk("toggle", "T")}, false, true), "<details>\n<summary>T</summary>\n\n</details>");
  EXPECT_EQ(out({with(blk("callout", "Tip", {blk("p", "a")}), "icon", json::Object{{"emoji", "💡"}})}, false, true),
            "<aside>\n💡 Tip\n\na\n\n</aside>");
  EXPECT_EQ(out({with(blk("code", "select 1"), "lang", "sql")}, true), "```sql\nselect 1\n```");
  // The fence must be longer than any run of backticks in the code: the text holds six, so the
  // fence has seven.
  EXPECT_EQ(out({blk("code", "a\n``````\nb")}, true), "```````\na\n``````\nb\n```````");
  MarkdownContext exp;
  exp.export_mode = true;
  MarkdownContext line;
  // Export indents the code lines as well but leaves the blank one empty. Line mode indents the
  // fences and keeps the code as it is.
  EXPECT_EQ(from_blocks::write_blocks(exp, blk("code", "a\n\nb"), "    ", false, 1), "    ```\n    a\n\n    b\n    ```");
  EXPECT_EQ(from_blocks::write_blocks(line, blk("code", "a\nb"), "    ", false, 1), "    ```\na\nb\n    ```");
  EXPECT_EQ(from_blocks::write_blocks(line, BlockRecord("divider"), "    ", false, 1), "    ---");
  EXPECT_EQ(out({BlockRecord("equation")}, true), "$$\n\n$$");
  EXPECT_EQ(out({with(BlockRecord("page_link"), "page", "p1")}, true), "[Untitled](page:p1)");
  // A page link without a page is written as an empty line.
  EXPECT_EQ(out({blk("p", "a"), BlockRecord("page_link"), blk("p", "b")}, false, true), "a\n\nb");
  // Without a text the address serves as the label, and a space or parenthesis in an address calls
  // for angle brackets.
  EXPECT_EQ(out({with(blk("bookmark"), "url", "https://x.y/a b")}, true), "[https://x.y/a b](<https://x.y/a b>)");
  EXPECT_EQ(out({blk("bookmark", "text")}, true), "text");
  EXPECT_EQ(out({with(blk("file", " "), "att", "a1")}, true), "[file](att:a1)");
  EXPECT_EQ(out({with(blk("image", "alt"), "url", "pic (1).png")}, true), "![alt](<pic (1).png>)");
  EXPECT_EQ(out({with(with(blk("audio", "rec"), "att", "a1"), "transcript", " one\n\ntwo ")}, false, true),
            "[rec](att:a1)\n> one\n>\n> two");
  // Columns leave no trace in Markdown: their contents follow each other, and items from two
  // columns form one list.
  BlockRecord columns("columns");
  columns.kids = {blk("column", "", {blk("ul", "a")}), blk("column", "", {blk("ul", "b")})};
  EXPECT_EQ(out({columns}, true), "- a\n- b");
}

TEST(FromBlocks, Tables) {
  MarkdownContext ctx;
  BlockRecord empty("table");
  // A Markdown table needs a header line and a rule, so an empty table is given one blank column.
  EXPECT_EQ(from_blocks::write_table(ctx, empty), "|   |\n| --- |");
  BlockRecord t("table");
  // The rows have two cells and the table three columns, so each line is padded with a blank cell.
  t.cols = {std::nullopt, std::nullopt, std::nullopt};
  BlockRecord r1("row"), r2("row");
  r1.cells = {rich_text::from_text("H1"), rich_text::from_text("a|b")};
  r2.cells = {RichText{}, rich_text::from_text("x\ny")};
  t.kids = {r1, r2};
  EXPECT_EQ(from_blocks::write_table(ctx, t), "| H1 | a\\|b |   |\n| --- | --- | --- |\n|   | x<br>y |   |");
}

// Export, import, export again: nothing grows, code spans with "|" included.
TEST(FromBlocks, TablesReadBackUnchanged) {
  BlockRecord t("table");
  t.a["header_row"] = true;
  t.cols = {std::nullopt, std::nullopt};
  BlockRecord r1("row");
  RichText code = rich_text::from_text("a|b");
  code[0].marks["code"] = true;
  // This text already holds a backslash before a pipe, so escaping and unescaping must tell the
  // two apart.
  r1.cells = {code, rich_text::from_text("x|y \\| z")};
  t.kids = {r1};
  MarkdownContext ctx;
  ctx.export_mode = true;
  const std::string first = from_blocks::blocks_to_markdown(ctx, {t}, "", false);
  auto back = to_blocks::markdown_to_blocks(first, bridge::default_target_resolver(),
                                            [](std::string_view) { return false; }, true, true);
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].kids.size(), 1u);
  EXPECT_EQ(back[0].kids[0].cells, r1.cells) << first;
  EXPECT_EQ(from_blocks::blocks_to_markdown(ctx, back, "", false), first);
}

TEST(FromBlocks, LineModeReadsBack) {
  // The text is already in the form line mode writes, so it must come back byte for byte.
  const char* text =
      "# Title\n- a\n  - b\n1. one\n2. two\n- [x] done\n> quoted\n```sql\nselect 1\n```\n$$\nx^2\n$$\n---\n"
      "| a | b |\n| --- | --- |\n| 1 | 2 |\n<aside>\n💡 Tip\n\n</aside>\n<details>\n<summary>More</summary>\n\n"
      "</details>\n**bold** and *it*";
  auto records = to_blocks::markdown_to_blocks(text, bridge::default_target_resolver(),
                                               [](std::string_view) { return false; }, true, true);
  MarkdownContext ctx;
  EXPECT_EQ(from_blocks::blocks_to_markdown(ctx, records, "", true), text);
}

TEST(FromBlocks, DeepIndentationExports) {
  std::string stair;
  // The indent climbs from 0 to 399 spaces and drops back, fifty times over. Only a non-empty
  // result is asked for; the point is that the export finishes.
  for (int k = 0; k < 20000; ++k) stair += std::string(static_cast<size_t>(k % 400), ' ') + "x\n";
  auto records = to_blocks::markdown_to_blocks(stair, bridge::default_target_resolver(),
                                               [](std::string_view) { return false; }, true, true);
  MarkdownContext ctx;
  ctx.export_mode = true;
  EXPECT_FALSE(from_blocks::blocks_to_markdown(ctx, records, "", false).empty());
}

// A page can come from a peer nested deeper than any stack: its blocks below
// the hundredth level are written as siblings of that level, in document
// order, and the levels above it as always.
TEST(FromBlocks, PagesDeeperThanTheStackAreWrittenFlatBelowTheHundredthLevel) {
  constexpr int kDepth = 20000;
  // Must agree with the depth at which the writer stops nesting.
  constexpr size_t kKept = 100;
  // Builds from the inside out: each pass moves the page's only block into a new parent. Moving
  // matters, as copying the chain at each step would cost quadratic time and recurse through it.
  auto chain = [](const char* type) {
    std::vector<BlockRecord> page(1, blk("p", "x"));
    for (int k = 0; k < kDepth; ++k) {
      BlockRecord parent = blk(type, "q");
      parent.kids.push_back(std::move(page[0]));
      page[0] = std::move(parent);
    }
    return page;
  };
  std::string expected;
  // Level 3 is indented by 6 spaces, and level 100 and everything below it by 200. The innermost
  // block, at level kDepth, is the "x".
  for (size_t level = 0; level <= kDepth; ++level) {
    if (level) expected += '\n';
    expected += std::string(2 * std::min(level, kKept), ' ') + (level < kDepth ? "q" : "x");
  }
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of about 4 MB each.
  EXPECT_TRUE(out(chain("p"), false, true) == expected);

  const std::string quotes = out(chain("quote"), true);
  std::string last_line = "x";
  for (size_t level = 0; level < kKept; ++level) last_line = "> " + last_line;
  EXPECT_EQ(quotes.substr(quotes.rfind('\n') + 1), last_line);
  // One line feed below each kept level, a blank line between the siblings below.
  EXPECT_EQ(std::count(quotes.begin(), quotes.end(), '\n'), static_cast<std::ptrdiff_t>(kKept + 2 * (kDepth - kKept)));
}


// Below the hundredth level every line carries the same long indent or run
// of quote marks: a chain costs about what its blocks cost side by side,
// however long it grows.
TEST(FromBlocks, DeepChainsCostAboutAsMuchAsTheirBlocksSideBySide) {
  constexpr int kBlocks = 20000;
  // The fastest of three runs is taken to lessen the effect of other load on the machine.
  auto fastest_ms = [](const std::vector<BlockRecord>& page, bool export_mode) {
    double best = 1e18;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const size_t size = out(page, export_mode).size();
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      EXPECT_GT(size, size_t{0});
    }
    return best;
  };
  for (const auto& [type, export_mode] : {std::pair{"p", true}, std::pair{"quote", true}, std::pair{"ul", false}}) {
    std::vector<BlockRecord> side_by_side;
    std::vector<BlockRecord> chain(1, blk("p", "x"));
    for (int k = 0; k < kBlocks; ++k) {
      side_by_side.push_back(blk(type, "q"));
      BlockRecord parent = blk(type, "q");
      parent.kids.push_back(std::move(chain[0]));
      chain[0] = std::move(parent);
    }
    const double flat_ms = fastest_ms(side_by_side, export_mode);
    const double chain_ms = fastest_ms(chain, export_mode);
    // The added 20 ms keep very short timings from failing by chance: 10 ms side by side allows 60
    // ms deep.
    EXPECT_LT(chain_ms, 4 * flat_ms + 20) << type << ": " << chain_ms << " ms deep, " << flat_ms << " ms side by side";
  }
}

}  // namespace from_blocks_test
}  // namespace plumwick::io
