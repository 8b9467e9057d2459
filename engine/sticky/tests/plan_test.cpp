/*
 * Checks that a note's new text reaches its page as a small set of edits. plan_text compares the
 * page with the text and gives the blocks to delete, the groups of new blocks with the block each
 * group follows, and a title only when it has to change; write_plan then carries that out in an
 * editor. The tests build a Page, plan or write a text, and compare the plan with the block ids
 * kept in `ids`, so they tell a block that survived from one that was made again with the same
 * words.
 */
#include <gtest/gtest.h>

#include "crdt/page/editor.h"
#include "engine/sticky/apply.h"
#include "engine/sticky/text_form.h"

namespace plumwick::sticky {
namespace plan_test {

RichText plain(std::string text) { return RichText{Run::text_run(std::move(text))}; }
BlockRecord para(std::string text) { return BlockRecord("p", plain(std::move(text))); }

// A page in an editor, so that a plan can be written and the result read.
struct Page {
  Editor ed{DocState("page"), ActorId(7), false};
  std::vector<std::string> ids;  // the top-level blocks as made

  // The title goes in as plain text first and is marked afterwards, since a mark needs its range
  // to exist. Ranges are counted in UTF-16 units over the whole title: "Sho" followed by a bold
  // "p" marks 3 to 4.
  Page(const RichText& title, const std::vector<BlockRecord>& blocks) {
    ed.begin_edit([&] {
      if (!title.empty()) {
        ed.insert_text(EditTarget::title(), Utf16Offset(0), rich_text::plain_text(title));
        Utf16Offset at(0);
        for (const Run& r : title) {
          const Utf16Offset end(at.value + r.utf16_len().value);
          for (const auto& [name, value] : r.marks) ed.apply_mark(EditTarget::title(), at, end, name, value);
          at = end;
        }
      }
      if (!blocks.empty()) ids = *ed.insert_blocks(std::nullopt, std::nullopt, blocks);
    });
  }
  Page(const std::string& title, const std::vector<BlockRecord>& blocks) : Page(plain(title), blocks) {}

  // Refreshes on each call, so a reading taken after write() shows the edited page.
  const PageMeta& view() { return ed.state.refresh(); }
  // Plans `text`, writes the plan and checks that the page now reads as the
  // text does.
  TextPlan write(const std::string& text) {
    TextPlan plan = plan_text(view(), text);
    EXPECT_TRUE(write_plan(ed, plan));
    // Only deletions are looked at. A page ending in an empty paragraph would fail here, because
    // its text drops that last line and the block finds no line to match.
    EXPECT_TRUE(plan_text(view(), note_text(view())).deletions.empty()) << text;
    return plan;
  }
};

TEST(StickyPlan, OwnTextWritesNothing) {
  BlockRecord item("ul", plain("item"));
  item.kids.push_back(para("child"));
  Page p("Shopping", {para("milk"), item, BlockRecord("todo", plain("eggs")).with_attr("checked", true),
                      BlockRecord("divider"), BlockRecord("code", plain("a\nb"))});
  // The list covers blocks of one line, of several lines (the code block) and with a child,
  // because a block is kept only when its lines are found again.
  EXPECT_TRUE(plan_text(p.view(), note_text(p.view())).empty()) << note_text(p.view());

  // An empty last paragraph is an empty last line, which the text drops.
  Page q("T", {para("a"), para("")});
  const TextPlan plan = plan_text(q.view(), note_text(q.view()));
  // The text is "T\na", so the second paragraph has no line left and is the one deletion.
  EXPECT_EQ(plan.deletions, std::vector<std::string>{q.ids[1]});
  EXPECT_TRUE(plan.groups.empty());
  EXPECT_FALSE(plan.title);
}

TEST(StickyPlan, ChangedLinesOnly) {
  {
    Page p("T", {para("one"), para("two"), para("three")});
    const TextPlan plan = p.write("T\none\n2\nthree");
    EXPECT_EQ(plan.deletions, std::vector<std::string>{p.ids[1]});
    ASSERT_EQ(plan.groups.size(), 1u);
    // The new line hangs on the kept block before it, not on the deleted one, whose id is gone
    // once the plan is written.
    EXPECT_EQ(plan.groups[0].anchor, p.ids[0]);
    EXPECT_EQ(plan.groups[0].blocks, std::vector<BlockRecord>{para("2")});
    EXPECT_EQ(p.view().roots.size(), 3u);
    EXPECT_EQ(p.view().roots[0], p.ids[0]);
    EXPECT_EQ(p.view().roots[2], p.ids[2]);
    EXPECT_EQ(note_text(p.view()), "T\none\n2\nthree");
  }
  {
    Page p("T", {para("a"), para("b")});
    const TextPlan plan = p.write("T\n# top\na\nb\n- end\n- [ ] more");
    EXPECT_TRUE(plan.deletions.empty());
    ASSERT_EQ(plan.groups.size(), 2u);
    // No anchor means before the first block: "# top" has no kept block ahead of it. The two lines
    // after "b" share one group.
    EXPECT_EQ(plan.groups[0].anchor, std::nullopt);
    EXPECT_EQ(plan.groups[1].anchor, p.ids[1]);
    EXPECT_EQ(plan.groups[1].blocks.size(), 2u);
    EXPECT_EQ(note_text(p.view()), "T\n# top\na\nb\n- end\n- [ ] more");
  }
  {
    Page p("", {});
    const TextPlan plan = p.write("New\nx\n\ny");
    ASSERT_EQ(plan.groups.size(), 1u);
    EXPECT_EQ(plan.groups[0].anchor, std::nullopt);
    // The first line went to the title, and the empty line between x and y becomes an empty
    // paragraph instead of being dropped.
    EXPECT_EQ(plan.groups[0].blocks, (std::vector<BlockRecord>{para("x"), BlockRecord("p", RichText{}), para("y")}));
    EXPECT_EQ(plan.title, "New");
  }
  {
    // Ticking a to-do replaces the block; the neighbours stay.
    Page p("T", {para("a"), BlockRecord("todo", plain("job")).with_attr("checked", false), para("b")});
    const TextPlan plan = p.write("T\na\n- [x] job\nb");
    EXPECT_EQ(plan.deletions, std::vector<std::string>{p.ids[1]});
    ASSERT_EQ(plan.groups.size(), 1u);
    EXPECT_EQ(plan.groups[0].blocks[0], BlockRecord("todo", plain("job")).with_attr("checked", true));
  }
  {
    // One changed line of an item with a child: the item goes with its child,
    // and each line comes back as a top-level block.
    BlockRecord item("ul", plain("item"));
    item.kids.push_back(para("child"));
    Page p("T", {item, para("z")});
    const TextPlan plan = p.write("T\n- item\n  kid\nz");
    EXPECT_EQ(plan.deletions, std::vector<std::string>{p.ids[0]});
    ASSERT_EQ(plan.groups.size(), 1u);
    // Parsing a line does not strip its indent, so "  kid" comes back as a paragraph that starts
    // with two spaces.
    EXPECT_EQ(plan.groups[0].blocks, (std::vector<BlockRecord>{BlockRecord("ul", plain("item")), para("  kid")}));
  }
  {
    // A block of several lines survives only with its lines contiguous.
    Page p("T", {BlockRecord("code", plain("l1\nl2")), para("z")});
    EXPECT_TRUE(p.write("T\n```\nl1\nl2\n```\nz").deletions.empty());
    const TextPlan plan = p.write("T\n```\nl1\nnew\nl2\n```\nz");
    // "new" parts l1 from l2, so the four lines the block gives are no longer found in one piece.
    EXPECT_EQ(plan.deletions, std::vector<std::string>{p.ids[0]});
  }
  {
    // Two equal new lines by one old line: one keeps the block.
    Page p("T", {para("same")});
    const TextPlan plan = p.write("T\nsame\nsame");
    EXPECT_TRUE(plan.deletions.empty());
    ASSERT_EQ(plan.groups.size(), 1u);
    EXPECT_EQ(plan.groups[0].anchor, p.ids[0]);
    EXPECT_EQ(plan.groups[0].blocks, std::vector<BlockRecord>{para("same")});
  }
  {
    // The empty text clears the page.
    Page p("T", {para("a"), para("b")});
    const TextPlan plan = p.write("");
    // Deletions are expected in page order, the order in which the blocks were made.
    EXPECT_EQ(plan.deletions, p.ids);
    EXPECT_EQ(plan.title, "");
    EXPECT_TRUE(p.view().roots.empty());
    EXPECT_TRUE(p.view().title.empty());
  }
}

TEST(StickyPlan, Title) {
  MarkMap bold{{"bold", json::Value(true)}};
  Page mixed(RichText{Run::text_run("Sho"), Run::text_run("p", bold)}, {});
  // A title of two runs is written anew although its words are the same, which drops the bold from
  // "p". The title below, bold in a single run, is left with its mark.
  EXPECT_EQ(mixed.write("Shop").title, "Shop");
  EXPECT_EQ(mixed.view().title, plain("Shop"));
  Page one(RichText{Run::text_run("Shop", bold)}, {});
  EXPECT_FALSE(plan_text(one.view(), "Shop").title);
  // The heading sign, the marks and the outer space go before the comparison, which leaves "Shop"
  // on both sides.
  EXPECT_EQ(plan_text(one.view(), "# **Shop** ").title, std::nullopt);
  EXPECT_EQ(plan_text(one.view(), "Shops").title, "Shops");
}

TEST(StickyPlan, MatchingIsBounded) {
  const auto page_of = [](std::size_t n) {
    std::vector<BlockRecord> blocks;
    for (std::size_t i = 0; i < n; ++i) blocks.push_back(para("line " + std::to_string(i)));
    return blocks;
  };
  const auto text_of = [](std::size_t n) {
    std::string t = "T";
    for (std::size_t i = 0; i < n; ++i) t += "\nline " + std::to_string(i);
    return t;
  };
  // The first 2000 lines are equal, yet 2001 lines against 2000 is past the bound: nothing is
  // matched and the whole body is replaced by one group. With 2000 against 2000 the lines are
  // still matched and the plan is empty.
  Page big("T", page_of(2001));
  const TextPlan replaced = plan_text(big.view(), text_of(2000));
  EXPECT_EQ(replaced.deletions.size(), 2001u);
  ASSERT_EQ(replaced.groups.size(), 1u);
  EXPECT_EQ(replaced.groups[0].blocks.size(), 2000u);
  Page fits("T", page_of(2000));
  EXPECT_TRUE(plan_text(fits.view(), text_of(2000)).empty());
}

}  // namespace plan_test
}  // namespace plumwick::sticky
