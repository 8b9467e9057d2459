#include <gtest/gtest.h>

#include "crdt/editor.h"
#include "crdt/rich_text_edit.h"
#include "crdt/tests/editor_test_util.h"

namespace plumwick {
namespace editor_undo_test {

using test::TestEditor;

const EditTarget kTitle = EditTarget::title();
const Path kTitlePath{"title"};

MarkMap bold() { return MarkMap{{"bold", json::Value(true)}}; }

TEST(UndoRedo, WordThenBoldBackAndForth) {
  TestEditor t;
  t->insert_text(kTitle, Utf16Offset(0), "word");
  t->toggle_mark(kTitle, Utf16Offset(0), Utf16Offset(4), "bold");
  t->undo_redo(true);
  EXPECT_EQ(t.runs(kTitlePath), rich_text::from_text("word"));
  t->undo_redo(true);
  EXPECT_EQ(t.text(kTitlePath), "");
  t->undo_redo(false);  // re-inserted with new ids, old ids redirected
  EXPECT_EQ(t.runs(kTitlePath), rich_text::from_text("word"));
  t->undo_redo(false);  // the bold entry finds the new elements
  EXPECT_EQ(t.runs(kTitlePath), (RichText{Run::text_run("word", bold())}));
  EXPECT_TRUE(t->redo_stack().empty());
  EXPECT_EQ(t->undo_stack().size(), 2u);
  // A new edit after an undo clears the redo stack.
  t->undo_redo(true);
  t->push_op(Path{"m", "x"}, json::Value(1));
  EXPECT_TRUE(t->redo_stack().empty());
}

TEST(UndoRedo, DeletedWordReturnsWithItsMarks) {
  TestEditor t;
  t->insert_runs(kTitlePath, ElemIndex(0), RichText{Run::text_run("one two three", bold())}, true);
  t.wait(5000);
  t->delete_text(kTitle, Utf16Offset(4), Utf16Offset(8));
  EXPECT_EQ(t.text(kTitlePath), "one three");
  t->undo_redo(true);
  EXPECT_EQ(t.runs(kTitlePath), (RichText{Run::text_run("one two three", bold())}));
}

TEST(UndoRedo, TwoSegmentsEachBeforeItsOwnTombstone) {
  TestEditor a(ActorId(0xa));
  a->insert_text(kTitle, Utf16Offset(0), "abcdef");
  TestEditor b(ActorId(0xb), a->state);
  a->take_changes();
  // b types between c and d while a deletes b..e.
  b->insert_text(kTitle, Utf16Offset(3), "X");
  a.wait(5000);
  a->delete_text(kTitle, Utf16Offset(1), Utf16Offset(5));
  test::deliver(b.ed, a.ed);
  EXPECT_EQ(a.text(kTitlePath), "aXf");
  a->undo_redo(true);
  EXPECT_EQ(a.text(kTitlePath), "abcXdef");
  // The re-insertion travels like any edit.
  test::deliver(a.ed, b.ed);
  EXPECT_EQ(b.text(kTitlePath), "abcXdef");
}

TEST(UndoRedo, RegisterValuesRespectPeersAndChainedUndos) {
  {
    TestEditor a(ActorId(0xa));
    a->push_op(Path{"m", "title"}, json::Value("mine"));
    TestEditor b(ActorId(0xb), a->state);
    a->take_changes();
    b->push_op(Path{"m", "title"}, json::Value("theirs"));
    test::deliver(b.ed, a.ed);
    a->undo_redo(true);
    EXPECT_EQ(*a->state.get(Path{"m", "title"}), json::Value("theirs"));
    EXPECT_TRUE(a->redo_stack().empty());  // nothing was done
  }
  {
    TestEditor t;
    t->push_op(Path{"m", "title"}, json::Value("one"));
    t->push_op(Path{"m", "title"}, json::Value("two"));
    t->undo_redo(true);
    EXPECT_EQ(*t->state.get(Path{"m", "title"}), json::Value("one"));
    t->undo_redo(true);
    EXPECT_EQ(t->state.get(Path{"m", "title"}), nullptr);
    t->undo_redo(false);
    t->undo_redo(false);
    EXPECT_EQ(*t->state.get(Path{"m", "title"}), json::Value("two"));
  }
}

TEST(UndoRedo, MarksRestoredOnlyWhereTextRemains) {
  TestEditor a(ActorId(0xa));
  a->insert_text(kTitle, Utf16Offset(0), "abcdef");
  a.wait(5000);
  a->apply_mark(kTitle, Utf16Offset(1), Utf16Offset(4), "italic", json::Value(true));
  a.wait(5000);
  a->toggle_mark(kTitle, Utf16Offset(0), Utf16Offset(6), "bold");
  TestEditor b(ActorId(0xb), a->state);
  a->take_changes();
  b->delete_text(kTitle, Utf16Offset(0), Utf16Offset(2));  // a peer deletes "ab"
  test::deliver(b.ed, a.ed);
  a->undo_redo(true);  // bold off where the text still is
  EXPECT_EQ(a.runs(kTitlePath), (RichText{Run::text_run("cd", {{"italic", json::Value(true)}}), Run::text_run("ef")}));
  a->undo_redo(false);
  EXPECT_EQ(a.runs(kTitlePath), (RichText{Run::text_run("cd", {{"bold", json::Value(true)}, {"italic", json::Value(true)}}),
                                          Run::text_run("ef", bold())}));
  a->undo_redo(true);
  a->undo_redo(true);  // italic off
  EXPECT_EQ(a.runs(kTitlePath), rich_text::from_text("cdef"));
}

TEST(UndoRedo, EmptyStacksAndReadOnly) {
  TestEditor t;
  t->undo_redo(true);
  t->undo_redo(false);
  EXPECT_TRUE(t->take_changes().empty());
  t->read_only = true;
  EXPECT_THROW(t->undo_redo(true), Panic);
}

}  // namespace editor_undo_test
}  // namespace plumwick

namespace plumwick {
namespace editor_undo_test {

// Three editors type, delete, mark, undo and redo at random in one title,
// exchanging their changes now and then; every undo works against whatever
// the others did meanwhile. At the end all hold the same text.
TEST(UndoRedo, RandomConcurrentEditingConverges) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SeededRandom rnd(seed);
    auto pick = [&](std::uint64_t n) { return rnd.next_u64() % n; };
    std::vector<std::unique_ptr<test::TestEditor>> eds;
    for (std::uint64_t a = 1; a <= 3; ++a) eds.push_back(std::make_unique<test::TestEditor>(ActorId(a)));
    std::vector<std::vector<Change>> log(3);
    std::vector<std::vector<std::size_t>> seen(3, std::vector<std::size_t>(3, 0));
    auto sync = [&](std::size_t to) {
      for (std::size_t from = 0; from < 3; ++from) {
        if (from == to) continue;
        for (; seen[to][from] < log[from].size(); ++seen[to][from]) eds[to]->ed.state.apply_change(log[from][seen[to][from]]);
      }
    };
    for (int step = 0; step < 300; ++step) {
      const std::size_t i = pick(3);
      test::TestEditor& t = *eds[i];
      t.wait(static_cast<std::int64_t>(pick(1500)));
      const std::size_t len = rich_text::utf16_len(t.runs(kTitlePath)).value;
      const Utf16Offset a(pick(len + 1)), b(pick(len + 1));
      switch (pick(7)) {
        case 0:
        case 1:
          t->insert_text(kTitle, a, pick(2) ? "xy" : "\xF0\x9F\x98\x80");
          break;
        case 2:
          t->delete_text(kTitle, a, b);
          break;
        case 3:
          t->toggle_mark(kTitle, a, b, pick(2) ? "bold" : "link");
          break;
        case 4:
          t->undo_redo(true);
          break;
        case 5:
          t->undo_redo(false);
          break;
        case 6:
          sync(i);
          break;
      }
      for (Change& c : t->take_changes()) log[i].push_back(std::move(c));
    }
    for (std::size_t i = 0; i < 3; ++i) sync(i);
    EXPECT_EQ(eds[0]->runs(kTitlePath), eds[1]->runs(kTitlePath)) << "seed " << seed;
    EXPECT_EQ(eds[0]->runs(kTitlePath), eds[2]->runs(kTitlePath)) << "seed " << seed;
  }
}

}  // namespace editor_undo_test
}  // namespace plumwick
