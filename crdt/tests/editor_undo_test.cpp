#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "crdt/page/editor.h"
#include "crdt/doc/snapshot.h"
#include "crdt/sequence/rich_text_edit.h"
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

// A delete from a text without marks keeps only the element ids and reads
// the text back from the tombstones when it is undone; one from a text with
// a mark (here one that styles nothing) keeps the removed runs. Both must
// undo and redo to the same document, whatever a peer or a reload did in
// between.
TEST(UndoRedo, DeletesKeptAsIdsUndoAsDeletesKeptAsRuns) {
  struct Case {
    const char* name;
    std::size_t from, to;                     // the deleted range (UTF-16)
    std::function<void(TestEditor&)> between;  // the peer's edits, or a reload
    const char* after_undo;
  };
  const std::vector<Case> cases = {
      {"alone", 2, 6, nullptr, "ab\xF0\x9F\x98\x80" "c\xEF\xBF\xBC" "def"},
      {"peer types inside", 1, 7, [](TestEditor& p) { p->insert_text(kTitle, Utf16Offset(4), "XY"); },
       "ab\xF0\x9F\x98\x80XYc\xEF\xBF\xBC" "def"},
      {"peer deletes around", 2, 5, [](TestEditor& p) {
         p->delete_text(kTitle, Utf16Offset(1), Utf16Offset(2));
         p->delete_text(kTitle, Utf16Offset(4), Utf16Offset(6));
       }, "a\xF0\x9F\x98\x80" "cef"},
      // What the undo puts back is what this editor deleted, the peer's
      // deleted character included.
      {"peer deletes inside", 0, 8, [](TestEditor& p) { p->delete_text(kTitle, Utf16Offset(2), Utf16Offset(4)); },
       "ab\xF0\x9F\x98\x80" "c\xEF\xBF\xBC" "def"},
  };
  for (const Case& c : cases) {
    std::vector<RichText> seen[2];
    for (int kept = 0; kept < 2; ++kept) {
      SCOPED_TRACE(std::string(c.name) + (kept ? " (runs kept)" : " (ids kept)"));
      TestEditor me(ActorId(0xa));
      me->insert_text(kTitle, Utf16Offset(0), "ab\xF0\x9F\x98\x80" "c");
      me->insert_embed(kTitle, Utf16Offset(5), json::Object{{"m", "page"}});
      me->insert_text(kTitle, Utf16Offset(6), "def");
      if (kept) me->apply_mark(kTitle, Utf16Offset(0), Utf16Offset(1), "bold", std::nullopt);
      TestEditor peer(ActorId(0xb), me->state);
      me->take_changes();
      me.wait(5000);
      me->delete_text(kTitle, Utf16Offset(c.from), Utf16Offset(c.to));
      ASSERT_EQ(me->undo_stack().back().entries.back().runs_in_ids, kept == 0);
      if (c.between) {
        c.between(peer);
        test::deliver(peer.ed, me.ed);
      }
      me->state = DocState::from_snapshot(*Snapshot::from_text(me->state.snapshot_text()));
      for (bool undo : {true, false, true}) {
        me->undo_redo(undo);
        seen[kept].push_back(me.runs(kTitlePath));
      }
      EXPECT_EQ(me.text(kTitlePath), c.after_undo);
      test::deliver(me.ed, peer.ed);
      EXPECT_EQ(peer.runs(kTitlePath), me.runs(kTitlePath));
    }
    EXPECT_EQ(seen[0], seen[1]) << c.name;
  }
}

// Typing without a pause keeps one group however long it gets (here some
// 1,500 entries: every jump of the caret and every delete starts one). The
// group keeps its older entries in folded blocks; undoing it must still
// revert every entry from the last to the first: a delete of text typed in
// the same group only comes out right in that order.
TEST(UndoRedo, LongGroupUndoesInOrder) {
  TestEditor t;
  SeededRandom rnd(7);
  auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(rnd.next_u64() % n); };
  auto session = [&](int edits) {
    for (int i = 0; i < edits; ++i) {
      const std::size_t len = t.text(kTitlePath).size();  // ASCII only
      if (len > 4 && pick(3) == 0) {
        const std::size_t at = pick(len - 2);
        t->delete_text(kTitle, Utf16Offset(at), Utf16Offset(at + 1 + pick(2)));
      } else {
        t->insert_text(kTitle, Utf16Offset(pick(len + 1)), std::string(1, static_cast<char>('a' + pick(26))));
      }
    }
  };
  t->insert_text(kTitle, Utf16Offset(0), "base");
  t.wait(5000);
  session(1500);
  const std::string after_long = t.text(kTitlePath);
  EXPECT_LT(t->undo_stack().back().entries.size(), 300u);
  t.wait(5000);
  session(20);
  const std::string after_short = t.text(kTitlePath);
  ASSERT_EQ(t->undo_stack().size(), 3u);

  t->undo_redo(true);
  EXPECT_EQ(t.text(kTitlePath), after_long);
  t->undo_redo(true);
  EXPECT_EQ(t.text(kTitlePath), "base");
  t->undo_redo(false);
  EXPECT_EQ(t.text(kTitlePath), after_long);
  t->undo_redo(true);  // the redo made a group of the reverted blocks: undone alike
  EXPECT_EQ(t.text(kTitlePath), "base");
  t->undo_redo(false);
  t->undo_redo(false);
  EXPECT_EQ(t.text(kTitlePath), after_short);
}

// Undoing and redoing one long group takes time in proportion to the group,
// not to the group times the text: each reverted stretch reads its own
// elements and the marks over them, never the formatting of the whole text
// (which, on this long text, took minutes). With and without marks in the
// text, the round trip restores the text and its runs exactly.
TEST(UndoRedo, LongGroupInLongTextRoundTripsFast) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "plain");
    TestEditor t;
    std::size_t len = 1'000'000;  // ASCII only
    t->insert_text(kTitle, Utf16Offset(0), std::string(len, 'x'));
    if (marked) {
      t.wait(5000);
      t->apply_mark(kTitle, Utf16Offset(10), Utf16Offset(len - 10), "bold", json::Value(true));
    }
    const RichText before = t.runs(kTitlePath);
    t.wait(5000);
    SeededRandom rnd(11);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rnd.next_u64() % n); };
    std::size_t caret = len / 2;
    for (int i = 0; i < 6000; ++i) {
      if (pick(8) == 0) caret = pick(len + 1);  // a jump of the caret
      if (caret > 4 && pick(3) == 0) {
        const std::size_t n = 1 + pick(2);
        t->delete_text(kTitle, Utf16Offset(caret - n), Utf16Offset(caret));
        caret -= n;
        len -= n;
      } else {
        const std::size_t n = 1 + pick(3);
        t->insert_text(kTitle, Utf16Offset(caret), std::string(n, static_cast<char>('a' + pick(26))));
        caret += n;
        len += n;
      }
    }
    const RichText after = t.runs(kTitlePath);
    ASSERT_EQ(t->undo_stack().size(), marked ? 3u : 2u);

    const auto start = std::chrono::steady_clock::now();
    t->undo_redo(true);
    EXPECT_EQ(t.runs(kTitlePath), before);
    t->undo_redo(false);
    EXPECT_EQ(t.runs(kTitlePath), after);
    t->undo_redo(true);
    EXPECT_EQ(t.runs(kTitlePath), before);
    // A fraction of a second even in a sanitizer build; resolving the whole
    // text per stretch took over a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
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
