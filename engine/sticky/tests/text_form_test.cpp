/*
 * Checks both directions between a page and the text of a note. One half builds runs or pages and
 * compares the text made from them; the other half parses text into a title, blocks and marked
 * runs. The expected strings also fix what is lost on the way, such as heading levels, embeds and
 * the code mark. The last test puts a bound on the size of the text for very deep nesting.
 */
#include <gtest/gtest.h>

#include "crdt/page/editor.h"
#include "engine/sticky/text_form.h"

namespace plumwick::sticky {
namespace text_form_test {

Run marked(std::string text, std::initializer_list<const char*> marks) {
  MarkMap m;
  for (const char* k : marks) m.emplace(k, json::Value(true));
  return Run::text_run(std::move(text), std::move(m));
}

RichText plain(std::string text) { return RichText{Run::text_run(std::move(text))}; }

// A page with `title` and the given top-level blocks.
PageMeta page(const std::string& title, const std::vector<BlockRecord>& blocks) {
  // The view belongs to this local editor, so the function returns a copy of it.
  Editor ed(DocState("page"), ActorId(7), false);
  ed.begin_edit([&] {
    if (!title.empty()) ed.insert_text(EditTarget::title(), Utf16Offset(0), title);
    if (!blocks.empty()) {
      EXPECT_TRUE(ed.insert_blocks(std::nullopt, std::nullopt, blocks));
    }
  });
  return ed.state.refresh();
}

TEST(StickyText, InlineMarks) {
  // Bold stays open from a to b and only italic is added. Before c both end, which gives the three
  // asterisks.
  EXPECT_EQ(inline_text({marked("a", {"bold"}), marked("b", {"bold", "italic"}), marked("c", {})}), "**a*b***c");
  // Underline opens after the other marks and closes before them, so its tags lie inside the "~~"
  // that goes on to y.
  EXPECT_EQ(inline_text({marked("x", {"underline", "strike"}), marked("y", {"strike"})}), "~~<u>x</u>y~~");
  EXPECT_EQ(inline_text({marked("u", {"underline"})}), "<u>u</u>");
  EXPECT_EQ(inline_text({marked("a", {"bold"}), marked("b", {"bold", "italic"})}), "**a*b***");
  // The newline becomes a space, the object replacement character and the embed give nothing, and
  // the code mark has no sign in this form.
  EXPECT_EQ(inline_text({Run::text_run("a\nb\xEF\xBF\xBC" "c"), Run::embed_run(json::Object{{"m", "eq"}}),
                         marked("k", {"code"})}),
            "a bck");
  // Any value but null and false turns a mark on.
  EXPECT_EQ(inline_text({Run::text_run("x", MarkMap{{"bold", json::Value("yes")}, {"italic", json::Value(false)}}),
                         Run::text_run("y", MarkMap{{"strike", json::Value(nullptr)}})}),
            "**x**y");
}

TEST(StickyText, BlockLines) {
  Editor ed(DocState("page"), ActorId(7), false);
  BlockRecord para("p", plain("parent"));
  para.kids.push_back(BlockRecord("p", plain("one")));
  para.kids.push_back(BlockRecord("h3", plain("Title")));
  BlockRecord done = BlockRecord("todo", plain("done")).with_attr("checked", true);
  // The string "true" is not the boolean, so this to-do is written as open.
  BlockRecord odd = BlockRecord("todo", plain("odd")).with_attr("checked", "true");
  BlockRecord quote("quote", plain("q"));
  quote.kids.push_back(BlockRecord("p", plain("inner")));
  auto ids = ed.insert_blocks(std::nullopt, std::nullopt,
                              {para, done, odd, BlockRecord("ol", plain("item")), BlockRecord("divider"), quote});
  ASSERT_TRUE(ids);
  const PageMeta& view = ed.state.refresh();
  std::vector<std::string> lines;
  for (const std::string& id : view.roots) block_lines(view, id, 0, lines);
  // An id the page does not have adds no line.
  block_lines(view, "no-such-block", 0, lines);
  ASSERT_EQ(view.roots.size(), 6u);
  // The h3 is written with a single "#". The line "  inner" comes from the Markdown writer, which
  // renders a quote together with its children.
  EXPECT_EQ(lines, (std::vector<std::string>{"parent", "  one", "  # Title", "- [x] done", "- [ ] odd", "1. item",
                                             "---", "> q", "  inner"}));
}

TEST(StickyText, PushMarkedText) {
  RichText runs;
  std::string buffer;
  // All four marks are on, but without text no run is made.
  push_marked_text(buffer, 0x01010101u, runs);
  EXPECT_TRUE(runs.empty());
  buffer = "ab";
  push_marked_text(buffer, 0, runs);
  buffer = "cd";
  // Only the lowest bit of each byte counts, so 0x0200 does not turn italic on.
  push_marked_text(buffer, 0x01000001u | 0x0200u, runs);  // bold and strike; italic's byte is 2
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(runs, (RichText{marked("ab", {}), marked("cd", {"bold", "strike"})}));
}

TEST(StickyText, ParseNote) {
  // A first line that is a list item leaves the title empty and stays in the body. A lone "\r" is
  // kept as text, a no-break space is trimmed from the title, and empty lines are dropped only at
  // the end.
  const std::vector<std::pair<std::string, ParsedNote>> cases = {
      {"", {}},
      {"\n\n\r\n", {}},
      {"Title\r\n- [ ] a\r\n- [x] b\r\n", {"Title", {"- [ ] a", "- [x] b"}}},
      {"- [ ] a", {"", {"- [ ] a"}}},
      {"* x\ny", {"", {"* x", "y"}}},
      {"-x\ny", {"-x", {"y"}}},
      {"# **Word**  ", {"Word", {}}},
      {"#\n", {"#", {}}},
      {"a\rb \xC2\xA0\n\nx\n\n\n", {"a\rb", {"", "x"}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_note(text), want) << text;
}

TEST(StickyText, ParseLine) {
  struct Case {
    std::string line;
    std::string type;
    std::string text;
    std::optional<bool> checked;
  };
  // The space after the bracket decides: "- [X] " is a ticked to-do with no text, while "- [x]"
  // without it is a list item reading "[x]". Only a single "#" makes a heading.
  const std::vector<Case> cases = {
      {"- [ ] buy", "todo", "buy", false}, {"- [x] done", "todo", "done", true}, {"- [X] ", "todo", "", true},
      {"- [x]", "ul", "[x]", {}},          {"-[ ] no", "p", "-[ ] no", {}},      {"* item", "ul", "item", {}},
      {"- ", "ul", "", {}},                {"# Head", "h3", "Head", {}},        {"## Sub", "p", "## Sub", {}},
      {"-", "p", "-", {}},                 {"  indented", "p", "  indented", {}}, {"", "p", "", {}},
  };
  for (const Case& c : cases) {
    const BlockRecord r = parse_line(c.line);
    EXPECT_EQ(r.t, c.type) << c.line;
    EXPECT_EQ(rich_text::plain_text(r.text.value_or(RichText{})), c.text) << c.line;
    auto it = r.a.find("checked");
    // For blocks other than to-dos the attribute must be absent, not false.
    EXPECT_EQ(it == r.a.end() ? std::nullopt : it->second.as_bool(), c.checked) << c.line;
  }
}

TEST(StickyText, ParseInline) {
  EXPECT_EQ(parse_inline("a **b *c* d** e"), (RichText{marked("a ", {}), marked("b ", {"bold"}),
                                                       marked("c", {"bold", "italic"}), marked(" d", {"bold"}),
                                                       marked(" e", {})}));
  // "**" is taken before "*", at the start and again at the end.
  EXPECT_EQ(parse_inline("***w***"), (RichText{marked("w", {"bold", "italic"})}));
  EXPECT_EQ(parse_inline("<u>u</u> v"), (RichText{marked("u", {"underline"}), marked(" v", {})}));
  // An asterisk with no partner is not kept as text: it turns italic on up to the end.
  EXPECT_EQ(parse_inline("1*2"), (RichText{marked("1", {}), marked("2", {"italic"})}));
  EXPECT_EQ(parse_inline("~~s~~ñ_`x`"), (RichText{marked("s", {"strike"}), marked("ñ_`x`", {})}));
  EXPECT_EQ(parse_inline("**"), RichText{});
}

TEST(StickyText, NoteText) {
  BlockRecord item("ul", plain("item"));
  item.kids.push_back(BlockRecord("p", plain("child")));
  const std::vector<BlockRecord> body{BlockRecord("p", plain("para")), item,
                                      BlockRecord("todo", plain("done")).with_attr("checked", true)};
  EXPECT_EQ(note_text(page("Title", body)), "Title\npara\n- item\n  child\n- [x] done");
  EXPECT_EQ(note_text(page("", {BlockRecord("p", plain("para"))})), "para");
  // A blank title is left out when there is a body to show, but kept as it stands when it is all
  // the page has.
  EXPECT_EQ(note_text(page(" \t", {BlockRecord("p", plain("para"))})), "para");
  EXPECT_EQ(note_text(page(" \t", {})), " \t");
  EXPECT_EQ(note_text(page("", {})), "");
  // The two empty paragraphs add only newlines at the end, and those are trimmed.
  EXPECT_EQ(note_text(page("two\nlines", {BlockRecord("p"), BlockRecord("p")})), "two lines");

  const PageLines lines = page_lines(page("T", body));
  EXPECT_EQ(lines.block, (std::vector<std::size_t>{0, 1, 1, 2}));
}

// A note whose blocks nest far deeper than an editor makes them: every block
// gives its text, and the text grows with the page, not with the square of
// its depth (blocks below 100 levels are indented as those at 100).
TEST(StickyText, DeepBlocksGiveATextThatGrowsWithThePage) {
  struct Case {
    const char* type;
    std::size_t depth;
  };
  // List items are written by block_lines itself and quotes by the Markdown writer, so both ways
  // through are covered.
  for (const Case& c : {Case{"ul", 12'000}, Case{"quote", 4'000}}) {
    BlockRecord top(c.type, plain("b0"));
    BlockRecord* cur = &top;
    for (std::size_t i = 1; i < c.depth; ++i) {
      cur->kids.emplace_back(c.type, plain("b" + std::to_string(i)));
      // Each level gets a single child, so no later insertion moves the record that `cur` points
      // to.
      cur = &cur->kids.back();
    }
    const PageMeta view = page("T", {top});
    const std::string text = note_text(view);
    // At most 200 spaces of indent leave room for the marker and the text in 300 bytes. Without
    // the cap, 12,000 nested items would need about 144 million spaces, against a limit of 3.6
    // million bytes.
    EXPECT_LT(text.size(), c.depth * 300) << c.type;
    std::size_t from = 0;
    for (std::size_t i = 0; i < c.depth; ++i) {
      // Searching on from the last hit also checks that the blocks come in order.
      from = text.find("b" + std::to_string(i), from);
      ASSERT_NE(from, std::string::npos) << c.type << " block " << i;
    }
    if (std::string_view(c.type) == "ul") {
      const PageLines lines = page_lines(view);
      ASSERT_EQ(lines.lines.size(), c.depth);
      EXPECT_EQ(lines.lines[3], "      - b3");
      EXPECT_EQ(lines.lines[c.depth - 1], std::string(200, ' ') + "- b" + std::to_string(c.depth - 1));
    }
  }
}

}  // namespace text_form_test
}  // namespace plumwick::sticky
