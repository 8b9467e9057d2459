/*
 * Checks how a page of blocks is derived from stored operations and how editor commands change it.
 * Tests of derivation write types, positions and columns straight into a `DocState` with chosen
 * lamports, which allows shapes such as parent loops and equal keys. Tests of commands drive a
 * `TestEditor` and mostly compare the whole page as one string built by `tree`. Both read the page
 * through `refresh()`, so a check made after a command asks for the page again.
 */
#include <gtest/gtest.h>

#include "crdt/page/block_records.h"
#include "crdt/page/blocks.h"
#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text_edit.h"
#include "crdt/tests/editor_test_util.h"
#include "crdt/page/views.h"

namespace plumwick {
namespace blocks_test {

using test::TestEditor;

BlockRecord para(std::string text) { return BlockRecord("p", rich_text::from_text(text)); }

// Answers "?" both for a block that is not on the page and for one without text, so a failed
// lookup shows up as a mismatch and not as a crash.
std::string text_of(Editor& ed, const std::string& id) {
  const PageMeta& page = ed.state.refresh();
  auto it = page.blocks.find(id);
  return it != page.blocks.end() && it->second.text ? rich_text::plain_text(*it->second.text) : "?";
}

// The visible tree as text: "a(b c) d".
std::string tree(Editor& ed) {
  const PageMeta& page = ed.state.refresh();
  // Held in a `std::function` so that the lambda can call itself. It recurses once per level,
  // which suits the small trees here but not the 100,000-level chain further down; that test walks
  // its records with a loop.
  std::function<std::string(const std::vector<std::string>&)> list = [&](const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
      const BlockView& v = page.blocks.at(id);
      if (!out.empty()) out += " ";
      // A block without text shows its type, and an empty text becomes "_" below, so neither
      // vanishes from the string: an empty paragraph before "ab" gives "_ ab".
      const std::string text = v.text ? rich_text::plain_text(*v.text) : v.type;
      out += text.empty() ? "_" : text;
      if (!v.kids.empty()) out += "(" + list(v.kids) + ")";
    }
    return out;
  };
  return list(page.roots);
}

// Applies a change of one op as if it came from `actor`. The lamport is left to the caller, since
// it decides which of two writes to the same path wins.
void set(DocState& s, Path p, json::Value v, std::int64_t lamport, std::uint64_t actor = 1) {
  Change c;
  c.ops.push_back(SetOp{std::move(p), std::move(v)});
  c.actor = ActorId(actor);
  // One past the last counter the document holds for this actor, so repeated calls follow on from
  // each other without a gap.
  c.ctr = s.vv().get(c.actor) + 1;
  c.lamport = lamport;
  s.apply_change(c);
}

// Writes type and position as two changes with the same lamport. No text is written, so a
// text-bearing block made this way starts with an empty text.
void put_block(DocState& s, const std::string& id, const std::string& type, json::Value parent, std::string key,
               std::int64_t lamport = 1) {
  set(s, blocks::type_path(id), json::Value(type), lamport);
  set(s, blocks::pos_path(id), json::Value(json::Object{{"p", std::move(parent)}, {"k", std::move(key)}}), lamport);
}

TEST(BlockTypes, RulesAndPositions) {
  EXPECT_EQ(meta::block_pos(nullptr), std::nullopt);
  const json::Value top(json::Object{{"p", nullptr}, {"k", "a0"}});
  // A null "p" means the top level, which is a valid position and differs from having no position
  // at all.
  EXPECT_EQ(meta::block_pos(&top), (BlockPos{std::nullopt, "a0"}));
  // "k" must be there and be a string: without it, or with the number 5, there is no position.
  const json::Value no_k(json::Object{{"p", "x"}});
  const json::Value num_k(json::Object{{"k", 5}});
  EXPECT_EQ(meta::block_pos(&no_k), std::nullopt);
  EXPECT_EQ(meta::block_pos(&num_k), std::nullopt);
  // The parent is read more leniently than the key: the number 5 becomes the parent id "5".
  const json::Value num_p(json::Object{{"p", 5}, {"k", "a0"}});
  EXPECT_EQ(meta::block_pos(&num_p), (BlockPos{"5", "a0"}));

  // The attribute has to be the JSON value true for a heading to take children; the number 1 does
  // not count.
  const BlockAttrs none, toggle_one{{"toggle", json::Value(1)}}, toggle_true{{"toggle", json::Value(true)}};
  struct Case {
    const char* parent;
    const BlockAttrs* attrs;
    const char* child;
    bool ok;
  };
  // Rows go under a table and columns under a columns block, while a paragraph refuses both. The
  // entry with a capital "P" shows that type names are matched by exact case, since "p" does take
  // a "p" child.
  const std::vector<Case> cases = {
      {"h2", &toggle_one, "p", false}, {"h2", &toggle_true, "p", true}, {"h2", &toggle_true, "row", false},
      {"table", &none, "p", false},    {"table", &none, "row", true},   {"columns", &none, "column", true},
      {"p", &none, "row", false},      {"p", &none, "column", false},   {"column", &none, "todo", true},
      {"code", &none, "p", false},     {"row", &none, "p", false},      {"P", &none, "p", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blocks::accepts_child(c.parent, *c.attrs, c.child), c.ok) << c.parent << " <- " << c.child;
  EXPECT_TRUE(blocks::has_text("bookmark"));
  EXPECT_FALSE(blocks::has_text("table"));
  EXPECT_FALSE(blocks::has_text("Table"));
  EXPECT_FALSE(blocks::has_text("column"));
}

TEST(BlockTree, ShapesLeftByPeers) {
  DocState s("doc");
  put_block(s, "a", "p", nullptr, "a1");
  // Starts with a usable position at lamport 1, which the write at lamport 2 replaces by one
  // without a key. The block must stay on the page all the same.
  put_block(s, "nokey", "p", nullptr, "x");
  set(s, blocks::pos_path("nokey"), json::Value(json::Object{{"p", nullptr}}), 2);
  put_block(s, "orphan", "p", "ghost", "a2");
  // Its parent exists but is a code block, which takes no children, so this one has to surface at
  // the top level like the orphan.
  put_block(s, "under_code", "p", "code", "a0");
  put_block(s, "code", "code", nullptr, "a3");
  put_block(s, "self", "p", "self", "a4");
  // x and y each name the other; y's position is the newer.
  put_block(s, "x", "p", "y", "a0", 5);
  // With lamport 6 against 5, y's position is the one given up: y becomes a root and x stays
  // beneath it.
  put_block(s, "y", "p", "x", "a0", 6);
  // A deleted block hides its subtree.
  put_block(s, "gone", "p", nullptr, "a5");
  put_block(s, "kid", "p", "gone", "a0");
  set(s, blocks::del_path("gone"), json::Value(true), 3);
  // Equal keys: id order.
  put_block(s, "e2", "p", "a", "b0");
  // e1 is written after e2, so an order by arrival would give e2, e1 and fail the check on a's
  // children.
  put_block(s, "e1", "p", "a", "b0");

  const PageMeta& page = s.refresh();
  // Blocks whose wanted parent is missing, unfit or themselves end up here. nokey comes first,
  // then the keys run from under_code's "a0" to self's "a4". y closes the list in spite of its
  // "a0", as a block freed from a loop is not sorted in among the others.
  EXPECT_EQ(page.roots, (std::vector<std::string>{"nokey", "under_code", "a", "orphan", "code", "self", "y"}));
  EXPECT_EQ(page.blocks.at("a").kids, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(page.blocks.at("y").kids, (std::vector<std::string>{"x"}));
  EXPECT_FALSE(page.blocks.contains("gone"));
  EXPECT_FALSE(page.blocks.contains("kid"));
  EXPECT_FALSE(page.parents.contains("kid"));
  EXPECT_EQ(page.parents.at("x"), "y");
  EXPECT_EQ(page.blocks.at("a").text, RichText{});  // text-bearing, never typed
  EXPECT_EQ(page.blocks.at("code").k, "a3");
}

TEST(BlockTree, ColumnsAndCells) {
  DocState s("doc");
  put_block(s, "t", "table", nullptr, "a0");
  put_block(s, "r", "row", "t", "a0");
  set(s, blocks::col_path("t", "c2"), json::Value(json::Object{{"k", "a0"}, {"w", 50}}), 1);
  set(s, blocks::col_path("t", "c1"), json::Value(json::Object{{"k", "a0"}, {"w", nullptr}}), 1);
  set(s, blocks::col_path("t", "dead"), json::Value(), 1);
  set(s, blocks::col_path("t", "bad"), json::Value(json::Object{{"w", 3}}), 1);
  const PageMeta& page = s.refresh();
  const BlockView& t = page.blocks.at("t");
  // Four entries were written and two count: the null one and the one without a key are left out.
  // c1 and c2 share the key "a0", so the id decides their order, and c1's null width reads as no
  // width.
  ASSERT_EQ(t.cols.size(), 2u);
  EXPECT_EQ(t.cols[0], (ColumnEntry{std::nullopt, "c1", "a0"}));
  EXPECT_EQ(t.cols[1], (ColumnEntry{50, "c2", "a0"}));
  EXPECT_FALSE(t.text);
}

TEST(BlockOps, InsertionPlacesAndReKeysOnlyCollisions) {
  TestEditor t;
  // Two blocks sharing one key, as two concurrent inserts leave them.
  put_block(t->state, "s1", "p", nullptr, "a1");
  put_block(t->state, "s2", "p", nullptr, "a1");
  put_block(t->state, "s3", "p", nullptr, "a5");
  // No key lies between "a1" and "a1", so placing a block between s1 and s2 takes a new key at the
  // collision. s3 at "a5" is clear of it and must keep its key.
  auto ids = t->insert_blocks(std::nullopt, std::string("s1"), {para("new")});
  ASSERT_TRUE(ids);
  const auto kids = t->children(std::nullopt);
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[1].first, (*ids)[0]);
  EXPECT_EQ(kids[2].first, "s2");
  EXPECT_EQ(kids[3], (std::pair<std::string, std::string>{"s3", "a5"}));  // untouched

  auto first = t->insert_blocks(std::nullopt, std::nullopt, {para("first")});
  // An unknown sibling is no error: the block goes to the end. Passing no sibling, as in the call
  // before, puts it at the front, which is why later tests see their newest top-level blocks
  // first.
  auto last = t->insert_blocks(std::nullopt, std::string("not-a-sibling"), {para("last")});
  EXPECT_EQ(t->children(std::nullopt).front().first, (*first)[0]);
  EXPECT_EQ(t->children(std::nullopt).back().first, (*last)[0]);
  // Block ids are the op ids of their type ops.
  EXPECT_EQ(*t->state.get(blocks::type_path((*first)[0])), json::Value("p"));
  EXPECT_TRUE(ids::parse_op_id((*first)[0]));
}

TEST(BlockOps, UnknownIdsAreErrorsAndWriteNothing) {
  TestEditor t;
  auto p = t->insert_blocks(std::nullopt, std::nullopt, {para("x")});
  // Empties the list of pending changes, so that the check after the calls sees what the failing
  // calls wrote and not the insertion of "x".
  t->take_changes();
  // Has the form of an op id, so the calls fail because no such block exists and not because the
  // id cannot be parsed.
  const std::string ghost = "00000000000000ff:3";
  // Each entry negates its result, so true means the call returned an error. The deletion names a
  // real block before the unknown one: it must fail as a whole, without deleting the first.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"insert under", [&] { return !t->insert_blocks(ghost, std::nullopt, {para("y")}); }},
      {"move", [&] { return !t->move_block(ghost, std::nullopt, std::nullopt); }},
      {"move under", [&] { return !t->move_block((*p)[0], ghost, std::nullopt); }},
      {"delete", [&] { return !t->delete_blocks({(*p)[0], ghost}); }},
      {"indent", [&] { return !t->indent_block(ghost); }},
      {"outdent", [&] { return !t->outdent_block(ghost); }},
      {"type", [&] { return !t->set_block_type(ghost, "h1"); }},
      {"color", [&] { return !t->set_block_color(ghost, "red"); }},
      {"attr", [&] { return !t->set_block_attr(ghost, "checked", json::Value(true)); }},
      {"add column", [&] { return !t->add_column(ghost, std::nullopt, std::nullopt); }},
      {"remove column", [&] { return !t->remove_column(ghost, "c"); }},
      {"split", [&] { return !t->split_block(ghost, Utf16Offset(0)); }},
  };
  for (const auto& [name, call] : calls) EXPECT_TRUE(call()) << name;
  EXPECT_TRUE(t->take_changes().empty());
  EXPECT_EQ(t->delete_blocks({ghost}).error().message, "no existe " + ghost);
  // Merging differs from the calls above: an unknown id gives the same empty answer as a block
  // that has nothing to merge into.
  EXPECT_EQ(t->merge_block(ghost), std::nullopt);
}

TEST(BlockOps, MovesIndentsAndOutdents) {
  TestEditor t;
  auto ids = *t->insert_blocks(std::nullopt, std::nullopt,
                               {BlockRecord("ul", rich_text::from_text("a")), BlockRecord("ul", rich_text::from_text("b")),
                                BlockRecord("ul", rich_text::from_text("c")), BlockRecord("code", rich_text::from_text("k")),
                                BlockRecord("ul", rich_text::from_text("d"))});
  const std::string a = ids[0], b = ids[1], c = ids[2], k = ids[3], d = ids[4];
  // The outer result tells of errors, the inner bool of whether the block moved. A block with no
  // sibling before it stays put, and that is a false, not an error.
  EXPECT_FALSE(*t->indent_block(a));  // first of its level
  EXPECT_TRUE(*t->indent_block(b));
  // b has already gone under a, so the sibling before c is now a, and c lands after b as a's last
  // child.
  EXPECT_TRUE(*t->indent_block(c));
  EXPECT_EQ(tree(t.ed), "a(b c) k d");
  EXPECT_TRUE(*t->indent_block(k));
  EXPECT_TRUE(*t->indent_block(d));
  EXPECT_EQ(tree(t.ed), "a(b c k d)");
  // The sibling before d is now k, a code block, so there is nothing to indent under.
  EXPECT_FALSE(*t->indent_block(d)) << "code holds no children";
  ASSERT_TRUE(t->move_block(c, b, std::nullopt));
  EXPECT_EQ(tree(t.ed), "a(b(c) k d)");
  // c sits under b, which sits under a, so this would make a its own ancestor. The check has to
  // look up the whole chain and not just at the direct parent.
  EXPECT_EQ(t->move_block(a, c, std::nullopt).error().message, kMoveIntoItself);
  EXPECT_EQ(t->move_block(a, a, std::nullopt).error().message, kMoveIntoItself);
  // Outdenting b takes its following siblings along, after its own children.
  EXPECT_TRUE(*t->outdent_block(b));
  // b had the child c and the following siblings k and d. It rises to a's level and takes k and d
  // in after c, so the reading order stays a, b, c, k, d.
  EXPECT_EQ(tree(t.ed), "a b(c k d)");
  // A code block holds nothing, so it is outdented alone.
  EXPECT_TRUE(*t->outdent_block(k));
  // k moves up to just after b, while d, which followed it, stays with b and closes up behind c.
  EXPECT_EQ(tree(t.ed), "a b(c d) k");
  EXPECT_FALSE(*t->outdent_block(k));  // top level
}

TEST(BlockOps, OutdentedCodeBlockLeavesFollowersBehind) {
  TestEditor t;
  auto top = *t->insert_blocks(std::nullopt, std::nullopt, {para("p")});
  auto kids = *t->insert_blocks(top[0], std::nullopt,
                                {BlockRecord("code", rich_text::from_text("k")), para("after")});
  // A block that can hold children would take "after" along; this one cannot, so "after" stays
  // under p and now reads before k.
  EXPECT_TRUE(*t->outdent_block(kids[0]));
  EXPECT_EQ(tree(t.ed), "p(after) k");
}

TEST(BlockOps, TableRecordsAndColumns) {
  TestEditor t;
  BlockRecord table("table");
  // Two columns are given, but the first row below has three cells. The table is widened to the
  // longest row, and the extra column gets no width.
  table.cols = {100, std::nullopt};
  // A record among a table's children is stored as a row whatever its type says; the check on the
  // first child's type relies on this.
  BlockRecord r1("whatever"), r2("row");
  r1.cells = {rich_text::from_text("a"), rich_text::from_text(""), rich_text::from_text("c")};
  r2.cells = {rich_text::from_text("d")};
  table.kids = {r1, r2};
  const std::string id = (*t->insert_blocks(std::nullopt, std::nullopt, {table}))[0];
  const PageMeta& page = t->state.refresh();
  const BlockView& v = page.blocks.at(id);
  ASSERT_EQ(v.cols.size(), 3u);
  EXPECT_EQ(v.cols[0].w, 100);
  EXPECT_EQ(v.cols[2].w, std::nullopt);
  ASSERT_EQ(v.kids.size(), 2u);
  EXPECT_EQ(page.blocks.at(v.kids[0]).type, "row");
  EXPECT_EQ(page.blocks.at(v.kids[0]).cells.size(), 2u);  // the empty cell has no sequence
  EXPECT_EQ(page.blocks.at(v.kids[1]).cells.size(), 1u);

  // The table's record: one cell per column; a row on its own: its cells.
  auto recs = rich_text::block_records({id, "gone"}, page);
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0].kids.size(), 2u);
  // The second row stored one cell for three columns, and the record is filled up with empty cells
  // so that positions line up with the columns.
  EXPECT_EQ(recs[0].kids[1].cells,
            (std::vector<RichText>{rich_text::from_text("d"), RichText{}, RichText{}}));
  EXPECT_EQ(recs[0].cols, (std::vector<std::optional<std::int64_t>>{100, std::nullopt, std::nullopt}));

  // The second argument names the column to insert after, so the new one has index 1. Without one,
  // as in the last call of this test, the column goes to index 0.
  const std::string col = *t->add_column(id, v.cols[0].id, 40);
  const PageMeta& after = t->state.refresh();
  ASSERT_EQ(after.blocks.at(id).cols.size(), 4u);
  EXPECT_EQ(after.blocks.at(id).cols[1].id, col);
  ASSERT_TRUE(t->remove_column(id, col));
  EXPECT_EQ(t->state.refresh().blocks.at(id).cols.size(), 3u);
  const std::string first = *t->add_column(id, std::nullopt, std::nullopt);
  EXPECT_EQ(t->state.refresh().blocks.at(id).cols[0].id, first);
}

TEST(BlockRecords, RowCellsFollowTheirTable) {
  DocState s("doc");
  put_block(s, "t", "table", nullptr, "a0");
  put_block(s, "r", "row", "t", "a0");
  set(s, blocks::col_path("t", "x"), json::Value(json::Object{{"k", "a0"}, {"w", nullptr}}), 1);
  set(s, blocks::col_path("t", "y"), json::Value(json::Object{{"k", "a1"}, {"w", nullptr}}), 1);
  Editor ed(s, ActorId(7), false);
  ed.insert_runs(blocks::cell_path("r", "y"), ElemIndex(0), rich_text::from_text("B"), false);
  // The table has no column "z", so this cell is left out of the table's record, which gives x as
  // empty and y as "B". The row taken on its own has no columns to go by and gives each cell it
  // holds, "B" and "C".
  ed.insert_runs(blocks::cell_path("r", "z"), ElemIndex(0), rich_text::from_text("C"), false);
  const PageMeta& page = ed.state.refresh();
  auto table = rich_text::block_records({"t"}, page);
  EXPECT_EQ(table[0].kids[0].cells, (std::vector<RichText>{RichText{}, rich_text::from_text("B")}));
  const BlockRecord row = rich_text::block_record(page, page.blocks.at("r"));
  EXPECT_EQ(row.cells, (std::vector<RichText>{rich_text::from_text("B"), rich_text::from_text("C")}));
  BlockRecord with = BlockRecord("todo").with_attr("checked", json::Value(false)).with_attr("x", json::Value(1));
  // Setting an attribute that is already there replaces its value, so the result has two entries
  // and not three.
  with = std::move(with).with_attr("checked", json::Value(true));
  EXPECT_EQ(with.a, (BlockAttrs{{"checked", json::Value(true)}, {"x", json::Value(1)}}));
}

TEST(BlockOps, TypeAndToggleChangesRehomeChildren) {
  TestEditor t;
  const std::string h = (*t->insert_blocks(std::nullopt, std::nullopt,
                                           {BlockRecord("h2", rich_text::from_text("h")).with_attr("toggle", json::Value(true)),
                                            para("next")}))[0];
  ASSERT_TRUE(t->insert_blocks(h, std::nullopt, {para("one"), para("two")}));
  EXPECT_EQ(tree(t.ed), "h(one two) next");
  // A heading that is no longer a toggle cannot keep children. They move out to its own level,
  // directly after it and in their order, rather than being lost.
  ASSERT_TRUE(t->set_block_attr(h, "toggle", json::Value(false)));
  EXPECT_EQ(tree(t.ed), "h one two next");
  const std::string p = (*t->insert_blocks(std::nullopt, std::nullopt, {para("p")}))[0];
  ASSERT_TRUE(t->insert_blocks(p, std::nullopt, {para("kid")}));
  ASSERT_TRUE(t->set_block_type(p, "code"));
  // The same happens when the type changes to one that holds no children. p was inserted at the
  // front, so its former child comes between it and h.
  EXPECT_EQ(tree(t.ed), "p kid h one two next");
}

TEST(BlockOps, DeleteAndUndoBringTheSubtreeBack) {
  TestEditor t;
  const std::string p = (*t->insert_blocks(std::nullopt, std::nullopt, {para("p")}))[0];
  ASSERT_TRUE(t->insert_blocks(p, std::nullopt, {para("kid")}));
  t.wait(5000);
  ASSERT_TRUE(t->delete_blocks({p}));
  EXPECT_EQ(tree(t.ed), "");
  // Undoes one step, which must be the deletion alone: had it been joined with the insertions, the
  // page would still be empty. The child was not named in the deletion, yet it comes back with its
  // parent.
  t->undo_redo(true);
  EXPECT_EQ(tree(t.ed), "p(kid)");
}

// Records of every kind of content: marks, an embed, wide characters,
// children, an empty text, a table with an empty cell, a block with no text.
std::vector<BlockRecord> every_kind_records() {
  // The last text mixes UTF-8 lengths: the two Han characters take three bytes each and the emoji
  // four, which is also two UTF-16 units.
  BlockRecord marked("p", RichText{Run::text_run("plain "), Run::text_run("bold", MarkMap{{"b", json::Value(true)}}),
                                   Run::embed_run(json::Value(json::Object{{"x", 1}})), Run::text_run(" 漢字 😀")});
  BlockRecord list("ul", rich_text::from_text("item"));
  list.kids = {para("child"), BlockRecord("p", rich_text::from_text(""))};
  BlockRecord table("table");
  table.cols = {100};
  BlockRecord row("row");
  row.cells = {rich_text::from_text("a"), rich_text::from_text(""), RichText{Run::text_run("c")}};
  table.kids = {row};
  return {marked, list, table, BlockRecord("divider")};
}

// An editor that keeps no history (a page built to be stored) makes the same
// changes and state as one that does, from records of every kind of content;
// an undo after that has nothing to take back.
TEST(BlockOps, InsertWithoutHistoryMakesTheSameChanges) {
  const std::vector<BlockRecord> records = every_kind_records();
  auto build = [&](bool history) {
    TestEditor t;
    int n = 0;
    // Each build counts its ids from "c1" again. Ids that differed between two builds would make
    // their changes differ even if the editor behaved the same.
    t->new_id_source = [&n] { return "c" + std::to_string(++n); };
    if (!history) t->keep_no_history();
    EXPECT_TRUE(t->insert_blocks(std::nullopt, std::nullopt, records));
    // Confirms that the flag took effect; without this the comparison at the end could be between
    // two builds that both keep history.
    EXPECT_EQ(t->undo_stack().empty(), !history);
    std::string changes;
    for (const Change& c : t->take_changes()) {
      const std::vector<std::uint8_t> bytes = c.to_json_bytes();
      changes.append(bytes.begin(), bytes.end());
    }
    std::string out = changes + "\n" + t->state.snapshot_text();
    if (!history) {
      // The changes were taken above, so any that turn up now would come from this undo.
      t->undo_redo(true);
      EXPECT_TRUE(t->take_changes().empty());
      EXPECT_TRUE(t->undo_stack().empty());
    }
    return out;
  };
  EXPECT_EQ(build(false), build(true));
}

// A new page whose blocks go in before it is first read is derived once,
// whole, when read: the same changes, state and page as when it was derived
// first and patched as the blocks came, whether the page is read in place or
// handed over. Blocks inserted at the top of a page that holds blocks but
// was not read yet still go before them.
TEST(BlockOps, PageFilledBeforeItsFirstReadReadsTheSame) {
  const std::vector<BlockRecord> records = every_kind_records();
  struct Built {
    std::string changes;
    PageMeta page;
  };
  // `derived_first` reads the page before any block goes in, and `hand_over` takes the page out of
  // the state at the end in place of reading it there.
  auto build = [&](bool derived_first, bool hand_over) {
    TestEditor t;
    int n = 0;
    t->new_id_source = [&n] { return "c" + std::to_string(++n); };
    t->keep_no_history();
    t->push_op(Path{"m", "icon"}, json::Value("x"));
    if (derived_first) t->state.refresh();
    EXPECT_TRUE(t->insert_blocks(std::nullopt, std::nullopt, records));
    // Inserting must not derive the page by itself: it is there only if it was read before.
    EXPECT_EQ(t->state.page().has_value(), derived_first);
    EXPECT_TRUE(t->insert_blocks(std::nullopt, std::nullopt, {para("top")}));
    Built out;
    for (const Change& c : t->take_changes()) {
      const std::vector<std::uint8_t> bytes = c.to_json_bytes();
      out.changes.append(bytes.begin(), bytes.end());
    }
    out.changes += "\n" + t->state.snapshot_text();
    out.page = hand_over ? t->state.take_page() : t->state.refresh();
    // Reads the page once more, after it may have been handed over, so this also checks that the
    // state can derive it anew.
    EXPECT_EQ(tree(t.ed).substr(0, 4), "top ");
    return out;
  };
  const Built patched = build(true, false);
  // The three combinations other than the one in `patched`, each held against it.
  for (const auto& [derived_first, hand_over] : {std::pair{false, false}, {false, true}, {true, true}}) {
    const Built b = build(derived_first, hand_over);
    EXPECT_EQ(b.changes, patched.changes) << derived_first << hand_over;
    EXPECT_TRUE(b.page == patched.page) << derived_first << hand_over;
  }
}

TEST(BlockOps, CommandThatCreatesAndTypesIsOneStep) {
  TestEditor t;
  // The three commands run inside one edit and so share one undo step.
  t->begin_edit([&] {
    const std::string id = (*t->insert_blocks(std::nullopt, std::nullopt, {para("")}))[0];
    t->insert_text(EditTarget::block(id), Utf16Offset(0), "typed");
    t->apply_mark(EditTarget::block(id), Utf16Offset(0), Utf16Offset(2), "bold", json::Value(true));
  });
  ASSERT_EQ(t->undo_stack().size(), 1u);
  // Taking back the creation removes the block with all it holds, so the typing and the mark need
  // no entries of their own. The redo further down shows that the typed text still returns.
  EXPECT_EQ(t->undo_stack()[0].entries.size(), 1u);  // only the creation
  t->undo_redo(true);
  EXPECT_EQ(tree(t.ed), "");
  t->undo_redo(false);
  EXPECT_EQ(tree(t.ed), "typed");
}

TEST(BlockOps, DeepChainsUseNoStack) {
  // A chain of nested blocks as deep as a peer may make it.
  constexpr int kDepth = 100'000;
  BlockRecord root = para("0");
  BlockRecord* cur = &root;
  // The root is the first level, so kDepth - 1 rounds make kDepth blocks. The types alternate
  // between two that hold children, since any other would break the chain.
  for (int i = 1; i < kDepth; ++i) {
    cur->kids.push_back(BlockRecord(i % 2 ? "toggle" : "p"));
    // The pointer stays good because each `kids` gets a single element and is not grown again
    // after its address is taken.
    cur = &cur->kids.back();
  }
  BlockRecord copy = root;
  // Copying, comparing and, at the end of the test, destroying the records must each manage the
  // full depth, not just the editor.
  EXPECT_TRUE(copy == root);
  TestEditor t;
  const std::string top = (*t->insert_blocks(std::nullopt, std::nullopt, {root}))[0];
  const PageMeta& page = t->state.refresh();
  EXPECT_EQ(page.blocks.size(), static_cast<std::size_t>(kDepth));
  auto recs = rich_text::block_records(page.roots, page);
  ASSERT_EQ(recs.size(), 1u);
  int depth = 1;
  // Goes down by first child with a loop, as a recursive count could itself run out of stack.
  for (const BlockRecord* r = &recs[0]; !r->kids.empty(); r = &r->kids[0]) ++depth;
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(text_of(t.ed, top), "0");
}

TEST(SplitMerge, Split) {
  TestEditor t;
  // Two adjacent runs with equal marks, which is not normal form. The split falls exactly where
  // they meet, and the new block must come out as a single bold run.
  RichText ab_cd = {Run::text_run("ab", {{"bold", json::Value(true)}}), Run::text_run("cd", {{"bold", json::Value(true)}})};
  const std::string p = (*t->insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p", ab_cd)}))[0];
  const std::string n = *t->split_block(p, Utf16Offset(2));
  EXPECT_EQ(tree(t.ed), "ab cd");
  EXPECT_EQ(t->state.refresh().blocks.at(n).text, (RichText{Run::text_run("cd", {{"bold", json::Value(true)}})}));

  // At the start of a text: an empty block goes before; the caret stays.
  EXPECT_EQ(*t->split_block(p, Utf16Offset(0)), p);
  EXPECT_EQ(tree(t.ed), "_ ab cd");

  const std::string todo = (*t->insert_blocks(std::nullopt, std::nullopt,
                                              {BlockRecord("todo", rich_text::from_text("xy")).with_attr("checked", json::Value(true))}))[0];
  const std::string nt = *t->split_block(todo, Utf16Offset(1));
  ASSERT_TRUE(t->state.refresh().blocks.contains(nt)) << tree(t.ed) << nt;
  EXPECT_EQ(t->state.refresh().blocks.at(nt).type, "todo");
  EXPECT_TRUE(t->state.refresh().blocks.at(nt).attrs.empty());
  const std::string q = (*t->insert_blocks(std::nullopt, std::nullopt, {BlockRecord("quote", rich_text::from_text("q"))}))[0];
  const std::string qn = *t->split_block(q, Utf16Offset(1));
  EXPECT_EQ(t->state.refresh().blocks.at(qn).type, "p");

  // A toggle with children: the new block is its first child.
  const std::string tg = (*t->insert_blocks(std::nullopt, std::nullopt, {BlockRecord("toggle", rich_text::from_text("TG"))}))[0];
  ASSERT_TRUE(t->insert_blocks(tg, std::nullopt, {para("in")}));
  const std::string tn = *t->split_block(tg, Utf16Offset(1));
  ASSERT_TRUE(t->state.refresh().blocks.contains(tg)) << tree(t.ed);
  // Splitting "TG" after one unit puts the new block before "in", so the text still reads in order
  // from the toggle into its children.
  EXPECT_EQ(t->state.refresh().blocks.at(tg).kids.front(), tn);
  // A paragraph with children hands them to the new block.
  const std::string pp = (*t->insert_blocks(std::nullopt, std::nullopt, {para("PP")}))[0];
  ASSERT_TRUE(t->insert_blocks(pp, std::nullopt, {para("k1"), para("k2")}));
  const std::string pn = *t->split_block(pp, Utf16Offset(2));
  ASSERT_TRUE(t->state.refresh().blocks.contains(pn)) << tree(t.ed);
  EXPECT_TRUE(t->state.refresh().blocks.at(pp).kids.empty());
  EXPECT_EQ(t->state.refresh().blocks.at(pn).kids.size(), 2u);
}

TEST(SplitMerge, Merge) {
  TestEditor t;
  auto ids = *t->insert_blocks(std::nullopt, std::nullopt,
                               {BlockRecord("p", RichText{Run::text_run("ab", {{"bold", json::Value(true)}})}), para("cd"),
                                BlockRecord("table"), para("after table")});
  // Merging goes into the block before, and an empty result means there was none that could take
  // the text. Neither of these two calls may change the page, as the next merge depends on it.
  EXPECT_EQ(t->merge_block(ids[0]), std::nullopt);  // first of the page
  EXPECT_EQ(t->merge_block(ids[3]), std::nullopt);  // a table has no text
  auto m = t->merge_block(ids[1]);
  ASSERT_TRUE(m);
  // The offset is the length of the target's text before the merge, 2 for "ab", which marks the
  // seam where "cd" begins.
  EXPECT_EQ(*m, (std::pair<std::string, Utf16Offset>{ids[0], Utf16Offset(2)}));
  // The seam stays a run boundary because the marks differ: "ab" is bold and "cd" has none.
  EXPECT_EQ(t->state.refresh().blocks.at(ids[0]).text,
            (RichText{Run::text_run("ab", {{"bold", json::Value(true)}}), Run::text_run("cd")}));

  // Into the deepest last descendant; children lifted to the merged block's level.
  TestEditor u;
  auto top = *u->insert_blocks(std::nullopt, std::nullopt, {para("A"), para("B")});
  auto a_kids = *u->insert_blocks(top[0], std::nullopt, {para("A1")});
  ASSERT_TRUE(u->insert_blocks(a_kids[0], std::nullopt, {para("A11")}));
  ASSERT_TRUE(u->insert_blocks(top[1], std::nullopt, {para("B1")}));
  auto into = u->merge_block(top[1]);
  ASSERT_TRUE(into);
  // The block read just before B is not its sibling A but A11, reached through A's last child A1,
  // so that is where the text goes.
  EXPECT_EQ(text_of(u.ed, into->first), "A11B");
  // B's child cannot stay with a block that is gone. It takes B's place at the top level and does
  // not follow the text down into A11.
  EXPECT_EQ(tree(u.ed), "A(A1(A11B)) B1");
}

}  // namespace blocks_test
}  // namespace plumwick
