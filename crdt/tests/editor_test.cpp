/*
 * Checks how an Editor stamps its changes, gathers edits into undo groups, refuses work when
 * read-only, makes ids and keeps carets in place. Edits wait inside an editor until take_changes
 * hands them out, so a test decides by its takes which ops share a Change. Pauses are exact
 * because TestEditor's clock moves only when wait is called. Where replication matters, the taken
 * changes are applied to a separate DocState, whose contents are then checked.
 */
#include "crdt/page/editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "crdt/doc/snapshot.h"
#include "crdt/tests/editor_test_util.h"

namespace plumwick {
namespace editor_test {

using test::TestEditor;

const EditTarget kTitle = EditTarget::title();

TEST(EditorStamping, CountersLamportAndChanges) {
  const ActorId me(0xa1);
  // A state that has seen counters up to 41 of this actor, at lamport 9.
  Snapshot seen;
  seen.doc = "doc";
  seen.vv.raise(me, 41);
  seen.lamport = 9;
  DocState s = DocState::from_snapshot(seen);
  TestEditor t(me, s);
  // The insert takes one counter per code point, not per byte: its five characters use 42 to 46.
  // The literal is split because c and d are hex digits and would otherwise join the \xa9 escape.
  const OpId first = t->apply(InsOp{Path{"title"}, std::nullopt, Side::right, std::string("ab\xc3\xa9" "cd"), {}});
  EXPECT_EQ(first.ctr, 42);
  EXPECT_EQ(t->peek_counter(), 47);
  EXPECT_EQ(t->apply(SetOp{Path{"m", "x"}, json::Value(1)}).ctr, 47);
  auto changes = t->take_changes();
  // No take came between the two ops, so they share one change. It starts at the first op's
  // counter, and its lamport is one above the 9 already seen.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].ctr, 42);
  EXPECT_EQ(changes[0].lamport, 10);
  EXPECT_EQ(changes[0].ops.size(), 2u);
  EXPECT_TRUE(t->take_changes().empty());

  // The next change restamps from the state the applied ops raised.
  t.wait(5);
  EXPECT_EQ(t->apply(SetOp{Path{"m", "y"}, json::Value(2)}).ctr, 48);
  changes = t->take_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].lamport, 11);
  EXPECT_EQ(changes[0].time, *t.now);

  // An embed and an empty insert use one counter each.
  t->apply(InsOp{Path{"title"}, std::nullopt, Side::right, std::nullopt, json::Object{{"m", "eq"}}});
  t->apply(InsOp{Path{"title"}, std::nullopt, Side::right, std::string(), {}});
  // The SetOp before took 48, so the embed has 49 and the empty insert 50.
  EXPECT_EQ(t->peek_counter(), 51);
}

TEST(EditorStamping, ChangesOfOneOpAndOfManyTakeTurns) {
  // Changes of one op (keystrokes) before and after longer ones (a batch):
  // each holds its own ops, counted from where the one before ended, and
  // another replica reading their texts ends with the same text.
  TestEditor t;
  std::vector<Change> changes;
  std::vector<std::size_t> sizes;
  auto take = [&] {
    const std::size_t before = changes.size();
    t->take_changes(changes);
    for (std::size_t i = before; i < changes.size(); ++i) sizes.push_back(changes[i].ops.size());
  };
  auto batch = [&](const char* text) {
    // The three ops of a batch come out as one change. Together they put all but the first
    // character at the front: "ab" leaves "b".
    t->begin_edit([&] {
      t->insert_text(kTitle, Utf16Offset(0), text);
      t->push_op(Path{"m", "x"}, json::Value(text));
      t->delete_text(kTitle, Utf16Offset(0), Utf16Offset(1));
    });
    take();
  };
  batch("ab");
  for (const char* k : {"c", "d", "e"}) {
    t->insert_text(kTitle, Utf16Offset(1), k);
    take();
  }
  batch("fg");
  t->delete_text(kTitle, Utf16Offset(0), Utf16Offset(1));
  take();
  t->insert_text(kTitle, Utf16Offset(0), "h");
  take();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1, 1, 1, 3, 1, 1}));
  std::int64_t next = changes.front().ctr;
  DocState other("doc");
  for (const Change& c : changes) {
    EXPECT_EQ(c.ctr, next);
    next += c.counters_used();
    // Actor and counter are passed in beside the bytes. The replica applies what was read back, so
    // the JSON round trip is tested too.
    auto read = Change::from_json_bytes(c.to_json_bytes(), c.actor, c.ctr);
    ASSERT_TRUE(read);
    other.apply_change(*read);
  }
  // From "b", typing c, d and e at offset 1 gives "bedc". The second batch puts "g" in front, the
  // lone delete removes it, and "h" goes first.
  EXPECT_EQ(t.text(Path{"title"}), "hbedc");
  EXPECT_EQ(rich_text::plain_text(fugue::runs(*other.sequence(Path{"title"}))), "hbedc");
  EXPECT_EQ(*other.get(Path{"m", "x"}), json::Value("fg"));
}

TEST(EditorStamping, TwoEditorsOfOneDocumentNeverOverlap) {
  // The repository keeps one open editor per page and makes short-lived
  // editors for other edits of the same document: both share its counters.
  const ActorId me(0xa1);
  DocState doc("doc");
  // Handing the same DocCounters to both editors is what keeps their counters apart.
  auto counters = std::make_shared<DocCounters>();
  Editor open(doc, me, false, counters);
  Editor other(doc, me, false, counters);
  std::set<std::int64_t> used;
  auto collect = [&](Editor& e) {
    for (const Change& c : e.take_changes()) {
      for (std::int64_t k = 0; k < c.counters_used(); ++k) EXPECT_TRUE(used.insert(c.ctr + k).second) << c.ctr + k;
      doc.apply_change(c);
    }
  };
  for (int round = 0; round < 3; ++round) {
    // Each edit is saved into the document before the next one starts.
    open.insert_text(EditTarget::title(), Utf16Offset(0), "open");
    collect(open);
    other.push_op(Path{"m", "x"}, json::Value(round));
    collect(other);
  }
  // Nothing was dropped as already known.
  EXPECT_EQ(rich_text::plain_text(fugue::runs(*doc.sequence(Path{"title"}))), "openopenopen");
  EXPECT_EQ(*doc.get(Path{"m", "x"}), json::Value(2));
}

TEST(EditorUndoGroups, CoalescingRules) {
  // The clock moves by wait milliseconds before the edit. "x" types at the start of prop x, "-x"
  // deletes its first character, "edit" pushes a register value and "batch" runs two inserts in
  // one begin_edit.
  struct Step {
    const char* what;
    std::int64_t wait;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t groups;
  };
  // With waits of 0, 300 and 900 the second insert joins the first and the third opens a new
  // group, which makes 2. Going back to an earlier block does not reopen its group, so x, y, x
  // makes 3.
  const std::vector<Case> cases = {
      {"pauses", {{"x", 0}, {"x", 300}, {"x", 900}}, 2},
      {"exactly 700 keeps the group", {{"x", 0}, {"x", 700}}, 1},
      {"701 closes it", {{"x", 0}, {"x", 701}}, 2},
      {"another block", {{"x", 0}, {"y", 0}}, 2},
      {"back to the first block", {{"x", 0}, {"y", 0}, {"x", 0}}, 3},
      {"a backspace goes on typing", {{"x", 0}, {"-x", 300}, {"x", 300}}, 1},
      {"a backspace in another block", {{"x", 0}, {"y", 0}, {"-x", 0}, {"-x", 0}}, 3},
      {"typing after a structural edit", {{"edit", 0}, {"x", 0}}, 2},
      {"a batch pins the group", {{"batch", 0}, {"x", 0}}, 2},
  };
  for (const Case& c : cases) {
    TestEditor t;
    for (const Step& s : c.steps) {
      t.wait(s.wait);
      const std::string w = s.what;
      if (w == "edit") {
        t->push_op(Path{"m", "x"}, json::Value(1));
      } else if (w == "batch") {
        // A five-second pause and a change of target lie between these inserts, and either would
        // split ordinary typing. Inside begin_edit they stay one group.
        t->begin_edit([&] {
          t->insert_text(EditTarget::title(), Utf16Offset(0), "a");
          t.wait(5000);
          t->insert_text(EditTarget::prop("p"), Utf16Offset(0), "b");
        });
      } else if (w[0] == '-') {
        t->delete_text(EditTarget::prop(w.substr(1)), Utf16Offset(0), Utf16Offset(1));
      } else {
        t->insert_text(EditTarget::prop(w), Utf16Offset(0), "a");
      }
    }
    EXPECT_EQ(t->undo_stack().size(), c.groups) << c.name;
  }
}

TEST(EditorUndoGroups, OnlyTheNewestGroupContinues) {
  TestEditor t;
  t->insert_text(kTitle, Utf16Offset(0), "a");
  t->undo_redo(true);
  t->undo_redo(false);  // the redone group is on top but not current
  // The clock has not moved and the target is the same, so without the undo and redo this insert
  // would have joined the first.
  t->insert_text(kTitle, Utf16Offset(1), "b");
  EXPECT_EQ(t->undo_stack().size(), 2u);
}

// GCC 12 at -O1 takes the integer value's move for one of a string
// (-Wmaybe-uninitialized); nothing here is read uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(EditorUndoGroups, AtMost500Groups) {
  TestEditor t;
  // Each push_op forms a group of its own even without a pause, so 501 writes exceed the limit by
  // one and the oldest group, the write of 0, is dropped.
  for (int i = 0; i < 501; ++i) t->push_op(Path{"m", "x"}, json::Value(i));
  EXPECT_EQ(t->undo_stack().size(), 500u);
  for (int i = 0; i < 500; ++i) t->undo_redo(true);
  // The 500 undos revert the writes of 500 down to 1, which leaves the value whose group was
  // dropped.
  EXPECT_EQ(*t->state.get(Path{"m", "x"}), json::Value(0));
  t->undo_redo(true);  // the dropped first group is gone
  EXPECT_EQ(*t->state.get(Path{"m", "x"}), json::Value(0));
}
#pragma GCC diagnostic pop

TEST(EditorReadOnly, MutationsStopAndCallersGetAnError) {
  DocState s("doc");
  Editor ed(s, ActorId(1), true);
  // The editor was built read-only by its third argument. Even an empty begin_edit and an undo
  // with nothing to undo must panic.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"apply", [&] { ed.apply(SetOp{Path{"m", "x"}, json::Value(1)}); }},
      {"record", [&] { ed.record(EditOrigin::edit); }},
      {"push_op", [&] { ed.push_op(Path{"m", "x"}, json::Value(1)); }},
      {"begin_edit", [&] { ed.begin_edit([] {}); }},
      {"insert_text", [&] { ed.insert_text(kTitle, Utf16Offset(0), "a"); }},
      {"undo", [&] { ed.undo_redo(true); }},
      {"redo", [&] { ed.undo_redo(false); }},
      {"insert_blocks", [&] { (void)ed.insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p")}); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << " did not stop";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), kReadOnlyPage) << name;
    }
  }
  // Unlike the calls above, edit reports the refusal as an error result with a code instead of
  // throwing Panic.
  auto r = ed.edit([&] { return 1; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kReadOnlyPage);
  EXPECT_EQ(r.error().code, "read_only");
  EXPECT_FALSE(ed.writable());
  EXPECT_TRUE(ed.take_changes().empty());
}

TEST(EditorIds, ShortIdsAreEightHexDigits) {
  TestEditor t;
  const std::string a = t->new_id(), b = t->new_id();
  for (const std::string& id : {a, b}) {
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(a, b);
}

TEST(EditorCarets, CaretNamesTheElementBefore) {
  TestEditor t;
  t->insert_text(kTitle, Utf16Offset(0), "abc");
  // Offset 2 in "abc" lies just after b, so the caret holds b's id. With "xy" in front the text is
  // "xyabc", and the place after b is 4.
  const CaretPosition c = t->caret_position(kTitle, Utf16Offset(2));
  ASSERT_TRUE(c.element);
  t->insert_text(kTitle, Utf16Offset(0), "xy");
  EXPECT_EQ(t->resolve_position(c)->second, Utf16Offset(4));
  EXPECT_FALSE(t->caret_position(kTitle, Utf16Offset(0)).element);
  // On a deleted element the caret stands where it was.
  t->delete_text(kTitle, Utf16Offset(3), Utf16Offset(4));
  // The delete took b out of "xyabc", so the caret now stands after a, at 3 in "xyac".
  EXPECT_EQ(t->resolve_position(c)->second, Utf16Offset(3));
  // An id that was never written and a block that does not exist both give an empty result.
  EXPECT_FALSE(t->resolve_position(CaretPosition{kTitle, OpId{ActorId(9), 9}, true}));
  EXPECT_FALSE(t->resolve_position(CaretPosition{EditTarget::block("nope"), std::nullopt, true}));
}

}  // namespace editor_test
}  // namespace plumwick
