/*
 * Turns Markdown into block records and compares their JSON text with literals, so member order
 * and omitted members count as much as values. The first tests cover the store beneath the parser:
 * nodes refer to their kids by id, and records are copied or taken out of it as trees. The later
 * ones send short Markdown samples through one helper and differ mainly in the resolver and the
 * bookmark switch. The last one runs large, deeply nested inputs under a time limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/io/block_store.h"
#include "engine/io/to_blocks.h"

namespace plumwick::io {
namespace to_blocks_test {

std::string json_of(const std::vector<BlockRecord>& records) {
  json::Array a;
  for (const BlockRecord& r : records) a.push_back(block_record_to_json(r));
  return json::to_text(json::Value(std::move(a)));
}

// The predicate knows a single child page, "kid", so "page:kid" becomes a child_page while
// "page:123" stays a page_link. With bookmarks off, an address alone on its line stays a linked
// paragraph.
std::string md(std::string_view text, const bridge::TargetResolver& resolver = bridge::default_target_resolver(),
               bool bookmarks = true) {
  return json_of(to_blocks::markdown_to_blocks(text, resolver, [](std::string_view id) { return id == "kid"; },
                                               true, bookmarks));
}

TEST(BlockStore, RecordsAndJsonForm) {
  NodeStore nodes;
  BlockId div = to_blocks::push_block(nodes, "divider", rich_text::from_text("x"));
  BlockId p = to_blocks::push_block(nodes, "p", std::nullopt);
  nodes[p].kids.push_back(div);
  EXPECT_EQ(div, 0u);
  EXPECT_EQ(p, 1u);
  // The divider was pushed with the text "x" but comes out without a text member, while the
  // paragraph pushed with none gets an empty list.
  EXPECT_EQ(json::to_text(block_record_to_json(to_blocks::block_to_record(nodes, p))),
            R"({"t":"p","text":[],"kids":[{"t":"divider"}]})");

  BlockRecord r("p", RichText{});
  // An empty colour string is still a value: it is written as "c":"", whereas an unset one leaves
  // the member out.
  r.c = "";
  EXPECT_EQ(json::to_text(block_record_to_json(r)), R"({"t":"p","text":[],"c":""})");

  struct Case {
    const char* in;
    const char* out;
  };
  // Reading JSON mends wrong types instead of failing. A type that is no string becomes "p", and
  // widths that are no whole numbers become null, so 1.5 and "7" are lost but -3 stays. A cell
  // given as a string becomes one run, and the cell 3 becomes an empty cell, which keeps the later
  // cells in their columns. Unlike a pushed divider, one read from JSON keeps its text.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"t":"code"})", R"({"t":"code","text":[]})"},
           {R"({"t":"divider","text":"x"})", R"({"t":"divider","text":[{"t":"x"}]})"},
           {R"({"t":5})", R"({"t":"p","text":[]})"},
           {R"({"t":"table","cols":[120,null,1.5,"7",-3]})", R"({"t":"table","cols":[120,null,null,null,-3]})"},
           {R"({"t":"p","text":[{"t":"a","m":{"bold":true}},{"e":{"m":"eq","tex":"x"}}],"c":"red"})",
            R"({"t":"p","text":[{"t":"a","m":{"bold":true}},{"e":{"m":"eq","tex":"x"}}],"c":"red"})"},
           {R"({"t":"row","cells":["a",3,[{"t":"b"}]],"kids":[{"t":"ul","a":{"k":1}}]})",
            R"({"t":"row","kids":[{"t":"ul","text":[],"a":{"k":1}}],"cells":[[{"t":"a"}],[],[{"t":"b"}]]})"},
       }) {
    auto v = json::parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(json::to_text(block_record_to_json(block_from_json(*v))), c.out) << c.in;
  }
}

TEST(BlockStore, DeepTreesDoNotRecurse) {
  NodeStore nodes;
  BlockId parent = to_blocks::push_block(nodes, "p", std::nullopt);
  const BlockId root = parent;
  for (int k = 0; k < 3000; ++k) {
    BlockId kid = to_blocks::push_block(nodes, "p", std::nullopt);
    nodes[parent].kids.push_back(kid);
    parent = kid;
  }
  // The root and its 3000 nested kids pass through a record, a JSON value and back. The comparison
  // and the destruction of all three trees at the end of the test meet the same depth.
  BlockRecord r = to_blocks::block_to_record(nodes, root);
  json::Value v = block_record_to_json(r);
  BlockRecord back = block_from_json(v);
  EXPECT_TRUE(back == r);
}

// The text writer gives the value tree's canonical text: member order
// (kids before cols and cells), nulls among widths, escapes, bytes that are
// not UTF-8, empty texts and lists, and trees deeper than any stack.
TEST(BlockStore, WrittenTextIsTheCanonicalTextOfTheValues) {
  auto same = [](const std::vector<BlockRecord>& records) {
    // The leading "<" shows that the writer appends to the string and leaves what it already
    // holds.
    std::string written = "<";
    write_block_records(records, written);
    EXPECT_EQ(written, "<" + json_of(records));
  };
  same({});
  std::vector<BlockRecord> records;
  for (const char* in : {
           R"j({"t":"table","a":{"header_row":true,"z":[1,{"y":null}]},"cols":[120,null,-3],"kids":[{"t":"row","cells":[[{"t":"a\"b\\\n\u0001"}],[],[{"t":"c","m":{"bold":true,"link":"https://x.org/a_(b)"}}]]}]})j",
           R"j({"t":"p","text":[{"t":"a","m":{"bold":true,"italic":true}},{"e":{"m":"att","id":"abc","alt":"x y"}}],"c":"red"})j",
           R"j({"t":"ul","text":[],"kids":[{"t":"ol","text":[{"t":"1"}],"a":{"start":3},"kids":[{"t":"divider"}]},{"t":"p","c":""}]})j",
           R"j({"t":"code","text":[{"t":"\u00e9\u4e2d\ud83d\ude00 2.5"}]})j",
       }) {
    auto v = json::parse(in);
    ASSERT_TRUE(v.has_value()) << in;
    records.push_back(block_from_json(*v));
  }
  records.emplace_back("p", RichText{Run::text_run(std::string("bad \xFF\xC3 bytes\x7F"))});
  same(records);

  // A chain of quotes `depth` deep and its text, built by hand: the value
  // tree's own writer recurses, so it checks the shallow chain only.
  auto chain = [](int depth, std::string& text) {
    BlockRecord deep("p", RichText{});
    std::string open, close;
    for (int k = 0; k < depth; ++k) {
      BlockRecord parent("quote", rich_text::from_text("q"));
      // Builds from the inside out: the tree so far moves into a new quote, which then takes its
      // place. Moving keeps each level cheap, where copying would repeat the whole tree at every
      // step.
      parent.kids.push_back(std::move(deep));
      deep = std::move(parent);
      open += R"({"t":"quote","text":[{"t":"q"}],"kids":[)";
      close += "]}";
    }
    text = "[" + open + R"({"t":"p","text":[]})" + close + R"(,{"t":"divider"}])";
    return std::vector<BlockRecord>{std::move(deep), BlockRecord("divider")};
  };
  std::string text;
  const auto shallow = chain(3, text);
  // Three levels are enough to tie the hand-built text to the value tree's writer. That agreement
  // is what lets the same construction serve as the expected text at 3000 levels, where only the
  // text writer runs.
  EXPECT_EQ(json_of(shallow), text);
  same(shallow);
  const auto deep = chain(3000, text);
  std::string written;
  write_block_records(deep, written);
  EXPECT_EQ(written, text);
}

// Taking the records moves each node's content out at its last use: a node
// two parents share keeps its text, attributes, columns and cells in both.
TEST(BlockStore, TakenRecordsMatchCopiedOnesWithSharedNodes) {
  NodeStore nodes;
  const BlockId shared = to_blocks::push_block(nodes, "todo", rich_text::from_text("shared words long enough"));
  nodes[shared].attrs["checked"] = true;
  const BlockId table = to_blocks::push_block(nodes, "table", std::nullopt);
  nodes[table].cols = {120, std::nullopt};
  const BlockId row = to_blocks::push_block(nodes, "row", std::nullopt);
  nodes[row].cells = {rich_text::from_text("a cell with a long text"), rich_text::from_text("b")};
  nodes[table].kids = {row};
  const BlockId first = to_blocks::push_block(nodes, "ul", rich_text::from_text("first"));
  const BlockId second = to_blocks::push_block(nodes, "ul", rich_text::from_text("second"));
  nodes[first].kids = {shared, table};
  nodes[second].kids = {shared};
  const std::vector<BlockId> top = {first, second, table};
  const std::vector<BlockRecord> copied = to_blocks::records_from_ids(nodes, top);
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(json::to_text(block_record_to_json(copied[1])),
            R"({"t":"ul","text":[{"t":"second"}],"kids":[{"t":"todo","text":[{"t":"shared words long enough"}],"a":{"checked":true}}]})");
  // Taking records empties nodes, so it works on a copy of the store.
  NodeStore spent = nodes;
  const std::vector<BlockRecord> taken = to_blocks::take_records(spent, top);
  ASSERT_EQ(taken.size(), copied.size());
  for (size_t k = 0; k < taken.size(); ++k)
    EXPECT_EQ(json::to_text(block_record_to_json(taken[k])), json::to_text(block_record_to_json(copied[k]))) << k;
}

TEST(ToBlocks, IndentAndStrip) {
  EXPECT_EQ(to_blocks::strip_indent("  x", 4), "x");
  // A tab is removed whole even when it spans more columns than asked for: 2 columns are requested
  // here and no leftover spaces are put back.
  EXPECT_EQ(to_blocks::strip_indent("\tx", 2), "x");
  EXPECT_EQ(to_blocks::strip_indent("      x", 4), "  x");
  EXPECT_EQ(to_blocks::strip_indent("  x", 0), "  x");
  // Tabs run to the next multiple of four: two spaces and a tab end at column 4, not 6, while a
  // tab and two spaces give 4 + 2 = 6.
  EXPECT_EQ(to_blocks::indent_columns("  \tx"), 4u);
  EXPECT_EQ(to_blocks::indent_columns("\t  x"), 6u);
}

TEST(ToBlocks, Lines) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A byte order mark is dropped, and CR LF and a lone CR both end a line. One blank line only
  // separates, so three between "a" and "b" leave two empty paragraphs, and blank lines at either
  // end vanish. An underline must directly follow its title. Headings deeper than three levels
  // become h3. Only the first item of a numbered list carries a start, and only when it is not 1.
  // An image label that is just a picture's file name is not kept as a caption, but "A sunset" is.
  for (const Case& c : std::initializer_list<Case>{
           {"\xEF\xBB\xBF" "a\r\nb\rc", R"([{"t":"p","text":[{"t":"a"}]},{"t":"p","text":[{"t":"b"}]},{"t":"p","text":[{"t":"c"}]}])"},
           {"a\n\nb", R"([{"t":"p","text":[{"t":"a"}]},{"t":"p","text":[{"t":"b"}]}])"},
           {"a\n\n\n\nb", R"([{"t":"p","text":[{"t":"a"}]},{"t":"p","text":[]},{"t":"p","text":[]},{"t":"p","text":[{"t":"b"}]}])"},
           {"\n\na\n\n\n", R"([{"t":"p","text":[{"t":"a"}]}])"},
           {"a\n  b", R"([{"t":"p","text":[{"t":"a"}],"kids":[{"t":"p","text":[{"t":"b"}]}]}])"},
           {"- x\n  y", R"([{"t":"ul","text":[{"t":"x"}],"kids":[{"t":"p","text":[{"t":"y"}]}]}])"},
           {"Title\n===", R"([{"t":"h1","text":[{"t":"Title"}]}])"},
           {"Title\n---", R"([{"t":"h2","text":[{"t":"Title"}]}])"},
           {"Title\n\n===", R"([{"t":"p","text":[{"t":"Title"}]},{"t":"p","text":[{"t":"==="}]}])"},
           {"# Title\n###### Deep", R"([{"t":"h1","text":[{"t":"Title"}]},{"t":"h3","text":[{"t":"Deep"}]}])"},
           {"3. third\n4. four\n1. one", R"([{"t":"ol","text":[{"t":"third"}],"a":{"start":3}},{"t":"ol","text":[{"t":"four"}]},{"t":"ol","text":[{"t":"one"}]}])"},
           {"a\n\n2. b", R"([{"t":"p","text":[{"t":"a"}]},{"t":"ol","text":[{"t":"b"}],"a":{"start":2}}])"},
           {"- [x] done\n- [ ] open", R"([{"t":"todo","text":[{"t":"done"}],"a":{"checked":true}},{"t":"todo","text":[{"t":"open"}]}])"},
           {"***", R"([{"t":"divider"}])"},
           {"[report](att:abc)", R"([{"t":"file","text":[{"t":"report"}],"a":{"att":"abc"}}])"},
           {"![](att:abc)", R"([{"t":"image","text":[],"a":{"att":"abc"}}])"},
           {"![photo.PNG](att:abc)", R"([{"t":"image","text":[],"a":{"att":"abc"}}])"},
           {"![A sunset](att:abc)", R"([{"t":"image","text":[{"t":"A sunset"}],"a":{"att":"abc"}}])"},
           {"![cat](pics/cat.png)", R"([{"t":"image","text":[{"t":"cat"}],"a":{"url":"pics/cat.png"}}])"},
           {"[Page](page:123)", R"([{"t":"page_link","a":{"page":"123"}}])"},
           {"[Page](page:kid)", R"([{"t":"child_page","a":{"page":"kid"}}])"},
           {"<https://example.com/a>", R"([{"t":"bookmark","text":[],"a":{"url":"https://example.com/a"}}])"},
           {"[site](https://example.com/a)", R"([{"t":"p","text":[{"t":"site","m":{"link":"https://example.com/a"}}]}])"},
           {"[a]: x", R"([{"t":"raw","text":[{"t":"[a]: x"}]}])"},
       }) {
    EXPECT_EQ(md(c.in), c.out) << c.in;
  }
  EXPECT_EQ(md("<https://example.com/a>", bridge::default_target_resolver(), false),
            R"([{"t":"p","text":[{"t":"https://example.com/a","m":{"link":"https://example.com/a"}}]}])");
}

// Lines without markup take a shortcut past the inline parser; these sit on
// its edges and must read as the parser reads them.
TEST(ToBlocks, LinesNextToMarkupReadAsTheParserReadsThem) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The stray byte and the cut two-byte sequence each become one U+FFFD. Bare addresses stay plain
  // text here, the entity and the escape are decoded, and the equation splits its line into three
  // runs.
  for (const Case& c : std::initializer_list<Case>{
           {"caf\xC3\xA9 words (really)!", R"([{"t":"p","text":[{"t":"café words (really)!"}]}])"},
           {"a bad \xFF byte, a cut \xE2\x82 one", "[{\"t\":\"p\",\"text\":[{\"t\":\"a bad \xEF\xBF\xBD byte, a cut \xEF\xBF\xBD one\"}]}]"},
           {"see http://example.org/a or www.example.org", R"([{"t":"p","text":[{"t":"see http://example.org/a or www.example.org"}]}])"},
           {"a &amp; b", R"([{"t":"p","text":[{"t":"a & b"}]}])"},
           {"a \\* b", R"([{"t":"p","text":[{"t":"a * b"}]}])"},
           {"price $x$ here", R"([{"t":"p","text":[{"t":"price "},{"e":{"m":"eq","tex":"x"}},{"t":" here"}]}])"},
           {"## Section 3: done", R"([{"t":"h2","text":[{"t":"Section 3: done"}]}])"},
       }) {
    EXPECT_EQ(md(c.in), c.out) << c.in;
  }
}

TEST(ToBlocks, CodeEquationsAndHtml) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the first word after the fence names the language. A closing fence must be at least as
  // long as the opening one, so four tildes close three, but three backticks leave a fence of four
  // open to the end of the text. A backtick after an opening backtick fence makes the line plain
  // text. Four spaces of indent mean code, except below a list item, where the line becomes its
  // kid. Raw HTML stops at a blank line.
  for (const Case& c : std::initializer_list<Case>{
           {"```sql extra\nselect 1\n```", R"([{"t":"code","text":[{"t":"select 1"}],"a":{"lang":"sql"}}])"},
           {"```\nx\n```", R"([{"t":"code","text":[{"t":"x"}]}])"},
           {"~~~\nx\n~~~~\ny", R"([{"t":"code","text":[{"t":"x"}]},{"t":"p","text":[{"t":"y"}]}])"},
           {"````\nx\n```\n", R"([{"t":"code","text":[{"t":"x\n```\n"}]}])"},
           {"```a`b", R"([{"t":"p","text":[{"t":"```a`b"}]}])"},
           {"    ```\n    x\n    ```", R"([{"t":"code","text":[{"t":"x"}]}])"},
           {"$$x$$", R"([{"t":"equation","a":{"tex":"x"}}])"},
           {"$$\ny\n$$", R"([{"t":"equation","a":{"tex":"y"}}])"},
           {"$$ a\nb $$", R"([{"t":"equation","a":{"tex":" a\nb "}}])"},
           {"    x", R"([{"t":"code","text":[{"t":"x"}]}])"},
           {"p\n\n    x", R"([{"t":"p","text":[{"t":"p"}]},{"t":"code","text":[{"t":"x"}]}])"},
           {"- a\n\n    x", R"([{"t":"ul","text":[{"t":"a"}],"kids":[{"t":"p","text":[{"t":"x"}]}]}])"},
           {"<div>\nx\n\ny", R"([{"t":"raw","text":[{"t":"<div>\nx"}]},{"t":"p","text":[{"t":"y"}]}])"},
       }) {
    EXPECT_EQ(md(c.in), c.out) << c.in;
  }
  // "$$$$" is no one-line equation, and an unclosed "$$ a" none at all.
  EXPECT_EQ(md("$$ a").find("equation"), std::string::npos);
  EXPECT_EQ(md("$$$$").find("equation"), std::string::npos);
}

TEST(ToBlocks, Containers) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The first plain line of a callout or quote becomes its own text; a heading cannot, so it turns
  // into a kid and the text stays empty. Inner asides pair with their own closing tags, and an
  // unclosed one runs to the end. Each quoted line is a separate quote, and a line without the
  // marker leaves it. Short table rows are filled up: "| 1 |" under two columns gets an empty
  // second cell. A table header wins over a quote marker. A heading in a summary gives a heading
  // with the toggle attribute, and the summary is found even after other content.
  for (const Case& c : std::initializer_list<Case>{
           {"<aside>\n💡 Tip\n</aside>", R"([{"t":"callout","text":[{"t":"Tip"}],"a":{"icon":{"emoji":"💡"}}}])"},
           {"<aside>\n<img src=x>\nTip\n</aside>", R"([{"t":"callout","text":[{"t":"Tip"}]}])"},
           {"<aside>Short</aside>", R"([{"t":"callout","text":[{"t":"Short"}]}])"},
           {"<ASIDE>\n# H\n</aside>", R"([{"t":"callout","text":[],"kids":[{"t":"h1","text":[{"t":"H"}]}]}])"},
           {"<aside>\nA\n<aside>\nB\n</aside>\nC\n</aside>\nD",
            R"([{"t":"callout","text":[{"t":"A"}],"kids":[{"t":"callout","text":[{"t":"B"}]},{"t":"p","text":[{"t":"C"}]}]},{"t":"p","text":[{"t":"D"}]}])"},
           {"<aside>\nA\nB", R"([{"t":"callout","text":[{"t":"A"}],"kids":[{"t":"p","text":[{"t":"B"}]}]}])"},
           {"> a\n> b", R"([{"t":"quote","text":[{"t":"a"}]},{"t":"quote","text":[{"t":"b"}]}])"},
           {"> # T\n> x", R"([{"t":"quote","text":[],"kids":[{"t":"h1","text":[{"t":"T"}]}]},{"t":"quote","text":[{"t":"x"}]}])"},
           {"> a\nb", R"([{"t":"quote","text":[{"t":"a"}]},{"t":"p","text":[{"t":"b"}]}])"},
           {"| a | b |\n|---|---|\n| 1 |\nafter",
            R"([{"t":"table","a":{"header_row":true},"kids":[{"t":"row","cells":[[{"t":"a"}],[{"t":"b"}]]},{"t":"row","cells":[[{"t":"1"}],[]]}],"cols":[null,null]},{"t":"p","text":[{"t":"after"}]}])"},
           {"a | b\n--- | ---", R"([{"t":"table","a":{"header_row":true},"kids":[{"t":"row","cells":[[{"t":"a"}],[{"t":"b"}]]}],"cols":[null,null]}])"},
           {"> a | b\n|---|---|", R"([{"t":"table","a":{"header_row":true},"kids":[{"t":"row","cells":[[{"t":"> a"}],[{"t":"b"}]]}],"cols":[null,null]}])"},
           {"<details>\n<summary>More</summary>\ntext\n</details>", R"([{"t":"toggle","text":[{"t":"More"}],"kids":[{"t":"p","text":[{"t":"text"}]}]}])"},
           {"<details>\n<summary>## Notes</summary>\n</details>", R"([{"t":"h2","text":[{"t":"Notes"}],"a":{"toggle":true}}])"},
           {"<details>\n<summary><h4 class=x>Deep</h4></summary>\n</details>", R"([{"t":"h3","text":[{"t":"Deep"}],"a":{"toggle":true}}])"},
           {"<details>\n<summary><H2>Up</h2></summary>\n</details>", R"([{"t":"h2","text":[{"t":"Up"}],"a":{"toggle":true}}])"},
           {"<details>\n<summary><b>Bold</b> text</summary>\n</details>", R"([{"t":"toggle","text":[{"t":"Bold","m":{"bold":true}},{"t":" text"}]}])"},
           {"<details>\n<summary>First\nsecond</summary>\n</details>", R"([{"t":"toggle","text":[{"t":"First second"}]}])"},
           {"<details>\na\n<summary>S</summary>\nb\n</details>", R"([{"t":"toggle","text":[{"t":"S"}],"kids":[{"t":"p","text":[{"t":"a"}]},{"t":"p","text":[{"t":"b"}]}]}])"},
       }) {
    EXPECT_EQ(md(c.in), c.out) << c.in;
  }
  EXPECT_EQ(md("x|\n---").find("table"), std::string::npos);
  // One header cell against two delimiter cells: the counts must match for a table to start.
  EXPECT_EQ(md("| a |\n|---|---|").find("table"), std::string::npos);
  EXPECT_NE(md("<details>\n<summary><h2>Up</h3></summary>\n</details>").find("\"toggle\""), std::string::npos);
  // Four hash marks in a summary make no heading, unlike the h4 tag above, which becomes an h3.
  EXPECT_NE(md("<details>\n<summary>#### Notes</summary>\n</details>").find("\"t\":\"toggle\""), std::string::npos);
}

TEST(ToBlocks, IconSplit) {
  auto icon = [](std::string_view s) { return to_blocks::split_callout_icon(rich_text::from_text(s)).first; };
  EXPECT_EQ(icon("💡 Tip"), "💡");
  EXPECT_EQ(to_blocks::split_callout_icon(rich_text::from_text("💡 Tip")).second, rich_text::from_text("Tip"));
  EXPECT_FALSE(icon("💡Tip"));
  EXPECT_FALSE(icon("Tip"));
  // The keycap sequence counts as an icon as a whole; the bare digit it starts with does not.
  EXPECT_EQ(icon("1\uFE0F\u20E3 One"), "1\uFE0F\u20E3");
  EXPECT_FALSE(icon("1 One"));
  std::string eight, nine;
  // Eight emoji, 32 bytes in UTF-8, still pass as an icon, and a ninth makes the whole run
  // ordinary text.
  for (int k = 0; k < 8; ++k) eight += "😀";
  nine = eight + "😀";
  EXPECT_TRUE(icon(eight + " x"));
  EXPECT_FALSE(icon(nine + " x"));
}

TEST(ToBlocks, ResolverAnswers) {
  bridge::TargetResolver resolver = [](std::string_view target, bool) -> std::optional<bridge::ResolvedLink> {
    if (target == "Other.md") return bridge::ResolvedLink::page("p1");
    if (target == "files/My_Doc.pdf") return bridge::ResolvedLink::attachment("a1", "My Doc.pdf", false);
    if (target == "pics/x.png") return bridge::ResolvedLink::attachment("a2", std::nullopt, true);
    return std::nullopt;
  };
  // The resolver's answer decides the block type, not the "!" in the source: a page gives a
  // page_link and an attachment that is no image gives a file.
  EXPECT_EQ(md("![x](Other.md)", resolver), R"([{"t":"page_link","a":{"page":"p1"}}])");
  EXPECT_EQ(md("![](files/My_Doc.pdf)", resolver), R"([{"t":"file","text":[{"t":"My Doc.pdf"}],"a":{"att":"a1"}}])");
  // The label only repeats the file's name, so the image gets an empty caption.
  EXPECT_EQ(md("![x.png](pics/x.png)", resolver), R"([{"t":"image","text":[],"a":{"att":"a2"}}])");
}

TEST(ToBlocks, HostileNestingStaysFast) {
  const auto start = std::chrono::steady_clock::now();
  std::string quotes, asides, dollars;
  // The depth climbs from 0 to 199 markers and falls back to 0, a hundred times over, so quotes
  // are opened and left at many levels.
  for (int k = 0; k < 20000; ++k) quotes += std::string(static_cast<size_t>(k % 200), '>') + " x\n";
  for (int k = 0; k < 20000; ++k) asides += "<aside>\n";
  // None of these openers has a closing "$$". Searching to the end again for each one would look
  // at about 50000 * 50000 / 2, or 1.25 billion, lines.
  for (int k = 0; k < 50000; ++k) dollars += "$$ a\n";
  std::string deep(50000, '>');
  deep += " x";
  for (const std::string* text : {&quotes, &asides, &dollars, &deep}) {
    auto blocks = to_blocks::markdown_to_blocks(*text, bridge::default_target_resolver(),
                                                [](std::string_view) { return false; }, true, true);
    EXPECT_FALSE(blocks.empty());
  }
  // One limit covers all four inputs together, measured on a clock that changes to the system time
  // do not move.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // Text past the nesting limit is kept, not dropped.
  std::string nested;
  for (int k = 0; k < 100; ++k) nested += "<aside>\n";
  nested += "kept";
  EXPECT_NE(md(nested).find("kept"), std::string::npos);
}

}  // namespace to_blocks_test
}  // namespace plumwick::io
