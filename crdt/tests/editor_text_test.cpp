/*
 * Checks the rich text functions on plain values first, then text and mark edits made through an
 * Editor. The editing tests address text by UTF-16 offset and compare the resulting runs, or take
 * the pending changes and look at the ops inside. Several tests take and discard the changes of
 * their setup, so that the next take holds just the ops under test. The last test exchanges
 * changes between two editors and expects equal runs.
 */
#include <gtest/gtest.h>

#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text_edit.h"
#include "crdt/tests/editor_test_util.h"

namespace plumwick {
namespace editor_text_test {

using test::TestEditor;

const EditTarget kTitle = EditTarget::title();
const Path kTitlePath{"title"};

MarkMap bold() { return MarkMap{{"bold", json::Value(true)}}; }

TEST(RichTextFunctions, SliceNormalizeMarksAt) {
  const RichText two = {Run::text_run("abc", bold()), Run::embed_run(json::Value(json::Object{{"m", "eq"}}))};
  // An embed counts as one unit, so the runs are four units long and 2..4 covers "c" and the
  // embed.
  EXPECT_EQ(rich_text::slice(two, Utf16Offset(2), Utf16Offset(4)),
            (RichText{Run::text_run("c", bold()), two[1]}));
  EXPECT_TRUE(rich_text::slice(two, Utf16Offset(3), Utf16Offset(3)).empty());
  // An end inside a surrogate pair moves past the pair.
  EXPECT_EQ(rich_text::slice(rich_text::from_text("a\xF0\x9F\x98\x80z"), Utf16Offset(0), Utf16Offset(2)),
            rich_text::from_text("a\xF0\x9F\x98\x80"));
  const RichText messy = {Run::text_run(""), Run::text_run("x"), Run::text_run("y"), two[1], Run::text_run("z")};
  // Normalizing drops the empty run and joins "x" and "y", whose marks are equal. The embed keeps
  // "z" apart from them.
  EXPECT_EQ(rich_text::normalize(messy), (RichText{Run::text_run("xy"), two[1], Run::text_run("z")}));
  EXPECT_EQ(rich_text::marks_at(two, Utf16Offset(0)), bold());
  EXPECT_TRUE(rich_text::marks_at(two, Utf16Offset(4)).empty());
  EXPECT_EQ(rich_text::concat(rich_text::from_text("a"), rich_text::from_text("b")), rich_text::from_text("ab"));
}

TEST(TextEditing, OffsetsCountUtf16Units) {
  TestEditor t;
  t->insert_text(kTitle, Utf16Offset(0), "ab\xF0\x9F\x98\x80" "c");  // five units
  t->insert_text(kTitle, Utf16Offset(3), "X");                       // inside the pair: after it
  EXPECT_EQ(t.text(kTitlePath), "ab\xF0\x9F\x98\x80Xc");
  // Offset 4 is the boundary right after the pair, so Y lands before X.
  t->insert_text(kTitle, Utf16Offset(4), "Y");
  EXPECT_EQ(t.text(kTitlePath), "ab\xF0\x9F\x98\x80YXc");
  // An offset past the end, here 99 in a text of seven units, is taken as the end.
  t->insert_text(kTitle, Utf16Offset(99), "Z");
  EXPECT_EQ(t.text(kTitlePath), "ab\xF0\x9F\x98\x80YXcZ");
}

TEST(TextEditing, DeleteEitherOrderAndEmptyRanges) {
  TestEditor t;
  t->insert_text(kTitle, Utf16Offset(0), "0123456");
  // The pause makes sure that a recorded delete would open its own group, so an unchanged count
  // shows that the empty range recorded nothing.
  t.wait(5000);
  const std::size_t groups = t->undo_stack().size();
  t->delete_text(kTitle, Utf16Offset(2), Utf16Offset(2));
  EXPECT_EQ(t->undo_stack().size(), groups);
  // The ends may come in either order: 5 and 2 delete "234".
  t->delete_text(kTitle, Utf16Offset(5), Utf16Offset(2));
  EXPECT_EQ(t.text(kTitlePath), "0156");
  EXPECT_EQ(t->undo_stack().size(), groups + 1);
}

// A delete names its elements as sorted, merged id ranges, however they lie
// in the text: typed backwards, split by later typing, among another author's.
TEST(TextEditing, DeleteNamesItsElementsAsSortedMergedRanges) {
  TestEditor base;
  for (const char* c : {"a", "b", "c", "d"}) base->insert_text(kTitle, Utf16Offset(0), c);  // "dcba"
  base->insert_text(kTitle, Utf16Offset(4), "efgh");
  base->insert_text(kTitle, Utf16Offset(2), "XY");
  TestEditor other(ActorId(0x05), base->state);
  other->insert_text(kTitle, Utf16Offset(5), "12");
  other->insert_text(kTitle, Utf16Offset(0), "3");
  test::deliver(other.ed, base.ed);
  (void)base->take_changes();
  ASSERT_EQ(base.text(kTitlePath), "3dcXYb12aefgh");
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 13}, {1, 9}, {1, 4}, {2, 6}, {6, 13}, {3, 5}, {8, 9}};
  for (const auto& [from, to] : cases) {
    // Each case works on its own copy and so starts from the same text. The changes of base were
    // taken beforehand, which leaves the delete as the one op to find.
    Editor ed = base.ed;
    // The ids must be read before the delete hides the elements. The text is ASCII, so element
    // indexes and UTF-16 offsets agree. In 1..4 these are d, c and X: c was typed right before d,
    // so their ids merge into one range although the text shows them reversed.
    const std::vector<OpId> ids =
        fugue::ids_between(*ed.state.sequence(kTitlePath), std::int64_t(from), std::int64_t(to));
    ed.delete_text(kTitle, Utf16Offset(from), Utf16Offset(to));
    const std::vector<Change> changes = ed.take_changes();
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_EQ(changes[0].ops.size(), 1u);
    const DelOp* del = changes[0].ops[0].as<DelOp>();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->ranges, id_ranges_from_ids(ids)) << from << ".." << to;
  }
}

TEST(TextEditing, InsertRunsMakesOneOpPerRunAndBringsMarks) {
  const RichText runs = {Run::text_run("ab", bold()), Run::text_run(""),
                         Run::embed_run(json::Value(json::Object{{"m", "eq"}})), Run::text_run("c")};
  {
    TestEditor t;
    const auto ids = t->insert_runs(kTitlePath, ElemIndex(0), runs, true);
    EXPECT_EQ(ids.size(), 4u);
    auto changes = t->take_changes();
    ASSERT_EQ(changes.size(), 1u);
    const auto& ops = changes[0].ops;
    ASSERT_EQ(ops.size(), 4u);  // three inserts, one bold mark
    // The empty run makes no op, so ops[1] is the embed. It hangs to the right of ids[1], the "b"
    // that ends the run before it.
    EXPECT_EQ(*ops[1].as<InsOp>()->origin, ids[1]);
    EXPECT_EQ(ops[1].as<InsOp>()->side, Side::right);
    EXPECT_EQ(ops[3].as<MarkOp>()->key, "bold");
    EXPECT_EQ(t.runs(kTitlePath), rich_text::normalize(RichText(runs)));
  }
  {
    // Inside a bold range the letters need nothing; embed and last letter
    // lose the bold.
    TestEditor t;
    t->insert_text(kTitle, Utf16Offset(0), "xxxx");
    t->apply_mark(kTitle, Utf16Offset(0), Utf16Offset(4), "bold", json::Value(true));
    t->take_changes();
    t->insert_runs(kTitlePath, ElemIndex(2), runs, true);
    auto ops = t->take_changes()[0].ops;
    // Three inserts are followed by one null bold mark for the embed and one for "c".
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_TRUE(ops[3].as<MarkOp>()->value.is_null());
    EXPECT_TRUE(ops[4].as<MarkOp>()->value.is_null());
    EXPECT_EQ(rich_text::plain_text(t.runs(kTitlePath)), "xxab\xEF\xBF\xBC" "cxx");
  }
}

TEST(Marks, WhichEndsGrow) {
  struct Case {
    const char* name;
    // The mark covers from..to, and one letter is then typed at offset at.
    std::size_t from, to, at;
    bool covered;
  };
  // Bold grows at its end but not at its start, while link and code do not grow at their end. The
  // fifth case shows that bold also grows at the end of the text.
  const std::vector<Case> cases = {
      {"bold", 0, 3, 3, true},  {"bold", 0, 3, 0, false}, {"link", 0, 3, 3, false},
      {"code", 1, 3, 3, false}, {"bold", 2, 5, 5, true},  {"italic", 2, 5, 2, false},
  };
  for (const Case& c : cases) {
    TestEditor t;
    t->insert_text(kTitle, Utf16Offset(0), "abcde");
    t->apply_mark(kTitle, Utf16Offset(c.from), Utf16Offset(c.to), c.name, json::Value(true));
    t->insert_text(kTitle, Utf16Offset(c.at), "N");
    const RichText r = t.runs(kTitlePath);
    // The typed letter now sits at c.at itself, so the marks read there are its own.
    EXPECT_EQ(rich_text::marks_at(r, Utf16Offset(c.at)).contains(c.name), c.covered)
        << c.name << " " << c.from << ".." << c.to << " typed at " << c.at;
  }
}

TEST(Marks, ToggleSetsThenRemoves) {
  TestEditor t;
  t->insert_text(kTitle, Utf16Offset(0), "abcdef");
  t->apply_mark(kTitle, Utf16Offset(0), Utf16Offset(2), "italic", json::Value(true));
  // The ends are given in reverse, and only "ab" of the range is italic. A partly marked range
  // gets the mark as a whole; the second toggle finds it fully marked and removes it.
  t->toggle_mark(kTitle, Utf16Offset(4), Utf16Offset(0), "italic");
  EXPECT_EQ(t.runs(kTitlePath), (RichText{Run::text_run("abcd", {{"italic", json::Value(true)}}), Run::text_run("ef")}));
  t->take_changes();
  t->toggle_mark(kTitle, Utf16Offset(0), Utf16Offset(4), "italic");
  EXPECT_EQ(t.runs(kTitlePath), rich_text::from_text("abcdef"));
  EXPECT_TRUE(t->take_changes()[0].ops[0].as<MarkOp>()->value.is_null());
}

TEST(Marks, ConcurrentMarksConvergeByStamp) {
  TestEditor a(ActorId(0xa));
  a->insert_text(kTitle, Utf16Offset(0), "abcdef");
  // b starts from a's state, so both hold the same elements under the same ids and each mark can
  // name them on the other side.
  TestEditor b(ActorId(0xb), a->state);
  a->take_changes();
  a->apply_mark(kTitle, Utf16Offset(0), Utf16Offset(4), "bold", json::Value(true));
  b->apply_mark(kTitle, Utf16Offset(2), Utf16Offset(6), "bold", std::nullopt);
  // Both sides are taken before either is delivered, which keeps the marks concurrent. Each editor
  // then applies the other's mark after its own, so the two see them in opposite orders.
  auto ca = a->take_changes();
  auto cb = b->take_changes();
  for (const Change& c : cb) a->state.apply_change(c);
  for (const Change& c : ca) b->state.apply_change(c);
  EXPECT_EQ(a.runs(kTitlePath), b.runs(kTitlePath));
  // Same lamport: the greater actor (b) wins the overlap.
  EXPECT_EQ(a.runs(kTitlePath), (RichText{Run::text_run("ab", bold()), Run::text_run("cdef")}));
}

}  // namespace editor_text_test
}  // namespace plumwick
