// The editor keeps a handle on the text being typed in (and the state a
// cache of the sequence found last), so that typing skips the look-up by
// path. These tests run one script of edits three times: once as it is,
// once with the state copied before every step (a copy is a new table of
// sequences, so every handle and cache misses and each edit finds its text
// by path), and once through the general calls a typed edit stands for
// (`insert_runs` and `delete_range` by path, each op applied as a change
// would be). All runs must give the same changes, byte for byte, the same
// documents and the same undo history, whatever happened to the block tree
// between keystrokes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crdt/page/editor.h"
#include "crdt/doc/snapshot.h"
#include "crdt/tests/editor_test_util.h"

namespace plumwick {
namespace editor_handle_test {

using test::TestEditor;

EditTarget block(const std::string& id) { return EditTarget::block(id); }

// One replica under test, with ids that do not depend on chance.
struct Replica {
  TestEditor t{ActorId(0xa1)};
  int ids = 0;
  enum class Route { typed, uncached, general };
  Route route = Route::typed;
  std::vector<std::vector<std::uint8_t>> bytes;

  explicit Replica(Route r = Route::typed) : route(r) {
    t->new_id_source = [this] { return "k" + std::to_string(++ids); };
  }
  void type(const std::string& id, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (route == Route::uncached) t->state = DocState(t->state);
      if (route == Route::general) {
        t->record(EditOrigin::type, block(id));
        const ElemIndex index = t->index_of_offset(block(id), Utf16Offset(at + i));
        t->insert_runs(Editor::target_path(block(id)), index, RichText{Run::text_run(std::string(text.substr(i, 1)))},
                       false);
      } else {
        t->insert_text(block(id), Utf16Offset(at + i), text.substr(i, 1));
      }
      take();
    }
  }
  // `text` in one edit (a paste), at UTF-16 offset `at`.
  void paste(const std::string& id, std::size_t at, std::string_view text) {
    if (route == Route::uncached) t->state = DocState(t->state);
    if (route == Route::general) {
      t->record(EditOrigin::type, block(id));
      const ElemIndex index = t->index_of_offset(block(id), Utf16Offset(at));
      t->insert_runs(Editor::target_path(block(id)), index, RichText{Run::text_run(std::string(text))}, false);
    } else {
      t->insert_text(block(id), Utf16Offset(at), text);
    }
    take();
  }
  void erase(const std::string& id, std::size_t from, std::size_t to) {
    if (route == Route::uncached) t->state = DocState(t->state);
    if (route == Route::general) {
      t->record(EditOrigin::type, block(id));
      t->delete_range(Editor::target_path(block(id)), t->index_of_offset(block(id), Utf16Offset(from)),
                      t->index_of_offset(block(id), Utf16Offset(to)));
    } else {
      t->delete_text(block(id), Utf16Offset(from), Utf16Offset(to));
    }
    take();
  }
  void take() {
    for (const Change& c : t->take_changes()) bytes.push_back(c.to_json_bytes());
  }
};

// A change of another device: `text` typed into block `id`'s text after its
// visible element `after` (none: at the start).
Change remote(Replica& r, const std::string& id, std::optional<std::size_t> after, std::string text, std::int64_t ctr) {
  InsOp ins;
  ins.path = test::block_text(id);
  if (after) ins.origin = r.t->state.id_at(ins.path, *after);
  ins.text = std::move(text);
  Change c;
  c.ops.push_back(Op(std::move(ins)));
  c.actor = ActorId(0xb2);
  c.ctr = ctr;
  c.lamport = r.t->state.lamport() + 1;
  c.time = 5;
  return c;
}

struct Step {
  const char* name;
  std::function<void(Replica&)> run;
};

TEST(EditorTextHandle, SameChangesAndDocumentAsThePathRoute) {
  const std::vector<Step> steps = {
      {"blocks", [](Replica& r) { (void)r.t->insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p"), BlockRecord("p")}); }},
      {"type", [](Replica& r) { r.type("k1", 0, "hello world"); }},
      {"backspace and retype", [](Replica& r) {
         r.erase("k1", 4, 5);
         r.type("k1", 4, "O");
         r.erase("k1", 2, 7);
       }},
      {"other block", [](Replica& r) { r.type("k2", 0, "second"); }},
      {"back to the first", [](Replica& r) { r.type("k1", 3, "xyz"); }},
      {"split", [](Replica& r) { (void)r.t->split_block("k1", Utf16Offset(4)); }},
      {"type in both halves", [](Replica& r) {
         r.type("k3", 0, "new");
         r.type("k1", 4, "end");
       }},
      {"remote between keystrokes", [](Replica& r) {
         r.type("k1", 0, "ab");
         r.t->state.apply_change(remote(r, "k1", 1, "RR", 1));
         r.type("k1", 2, "cd");
         // A text the table did not hold yet, and a block it did.
         r.t->state.apply_change(remote(r, "k9", std::nullopt, "elsewhere", 3));
         r.t->state.apply_change(remote(r, "k2", std::nullopt, "S", 12));
         r.type("k2", 1, "ef");
       }},
      {"merge", [](Replica& r) { (void)r.t->merge_block("k3"); }},
      {"type after merge", [](Replica& r) { r.type("k1", 2, "gh"); }},
      {"move", [](Replica& r) { (void)r.t->move_block("k2", std::nullopt, std::nullopt); }},
      {"type after move", [](Replica& r) { r.type("k2", 0, "ij"); }},
      {"delete block", [](Replica& r) { (void)r.t->delete_blocks({"k2"}); }},
      {"type after delete", [](Replica& r) { r.type("k1", 0, "kl"); }},
      {"undo", [](Replica& r) {
         r.t.wait(5000);
         r.type("k1", 1, "mn");
         r.t.wait(5000);
         for (int i = 0; i < 3; ++i) r.t->undo_redo(true);
         r.take();
       }},
      {"type after undo", [](Replica& r) { r.type("k1", 1, "op"); }},
      {"redo", [](Replica& r) {
         r.t->undo_redo(true);
         r.t->undo_redo(false);
         r.t->undo_redo(false);
         r.take();
       }},
      {"type after redo", [](Replica& r) {
         r.type("k1", 0, "qr");
         r.erase("k1", 0, 1);
       }},
      {"reload", [](Replica& r) { r.t->state = DocState::from_snapshot(*Snapshot::from_text(r.t->state.snapshot_text())); }},
      {"type after reload", [](Replica& r) {
         r.erase("k1", 1, 2);
         r.type("k1", 1, "st");
       }},
      {"paste", [](Replica& r) {
         r.paste("k1", 1, "h\u00e9llo \U0001D11E w\u00f6rld");
         r.paste("k1", 3, "\x80");  // a stray continuation byte: no element, one counter
         r.type("k1", 9, "uv");
       }},
      {"typed backwards, deleted across authors", [](Replica& r) {
         for (const char* c : {"x", "y", "z"}) r.type("k1", 2, c);
         r.t->state.apply_change(remote(r, "k1", 3, "RS", 40));
         r.erase("k1", 1, 9);
         r.erase("k1", 0, 1);
       }},
  };
  Replica cached, uncached(Replica::Route::uncached), general(Replica::Route::general);
  for (const Step& step : steps) {
    step.run(cached);
    for (Replica* other : {&uncached, &general}) {
      step.run(*other);
      const std::string route = other == &general ? " (general)" : " (uncached)";
      ASSERT_EQ(cached.bytes, other->bytes) << step.name << route;
      ASSERT_EQ(cached.t->state.snapshot_text(), other->t->state.snapshot_text()) << step.name << route;
      ASSERT_EQ(cached.t.text(test::block_text("k1")), other->t.text(test::block_text("k1"))) << step.name << route;
      ASSERT_EQ(cached.t->undo_stack().size(), other->t->undo_stack().size()) << step.name << route;
      for (std::size_t g = 0; g < cached.t->undo_stack().size(); ++g)
        ASSERT_EQ(cached.t->undo_stack()[g].entries, other->t->undo_stack()[g].entries) << step.name << route;
    }
  }
  EXPECT_GT(cached.bytes.size(), 40u);
  EXPECT_NE(cached.t.text(test::block_text("k1")).find("st"), std::string::npos);
}

// A copy of an editor types into its own state; the original's text is left
// as it was, and the original goes on typing into its own.
TEST(EditorTextHandle, CopiedAndMovedEditorsTypeIntoTheirOwnState) {
  Replica r;
  (void)r.t->insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p")});
  r.type("k1", 0, "abc");
  Editor copy = r.t.ed;
  copy.insert_text(block("k1"), Utf16Offset(3), "d");
  EXPECT_EQ(r.t.text(test::block_text("k1")), "abc");
  r.type("k1", 3, "e");
  EXPECT_EQ(r.t.text(test::block_text("k1")), "abce");
  const FugueSeq* s = copy.state.sequence(test::block_text("k1"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(rich_text::plain_text(fugue::runs(*s)), "abcd");
  Editor moved = std::move(copy);
  moved.insert_text(block("k1"), Utf16Offset(0), "z");
  EXPECT_EQ(rich_text::plain_text(fugue::runs(*moved.state.sequence(test::block_text("k1")))), "zabcd");
}

}  // namespace editor_handle_test
}  // namespace plumwick
