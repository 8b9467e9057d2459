/*
 * Drives the database writers through an editor and checks both the operations they record and the
 * state that results. Most tests write, take the recorded changes as short lines, compare them in
 * order, and then read registers or the schema back. Taking the changes empties the editor's list,
 * so each comparison covers just the writes since the one before. The last tests need no editor:
 * they check the helpers that build set member writes, decide whether a write alters a row, and
 * lay out an export table.
 */
#include <gtest/gtest.h>

#include "crdt/page/blocks.h"
#include "crdt/database/database_export.h"
#include "crdt/database/database_write.h"
#include "crdt/sequence/rich_text_edit.h"
#include "crdt/tests/editor_test_util.h"

namespace plumwick {
namespace database_write_test {

using test::TestEditor;

json::Value parse(std::string_view text) { return *json::parse(text); }

// The operations taken from the editor, one line each: "set m/parent" or
// "ins title".
std::vector<std::string> ops_of(Editor& ed) {
  std::vector<std::string> out;
  // Taking the changes also clears them, so a test must call this between two writes it wants to
  // tell apart. Setup writes are discarded the same way, by calling take_changes directly.
  for (const Change& c : ed.take_changes())
    for (const Op& op : c.ops) {
      std::string line;
      Path path;
      if (const auto* s = op.as<SetOp>()) {
        line = "set ";
        path = s->path;
      } else if (const auto* i = op.as<InsOp>()) {
        line = "ins ";
        path = i->path;
      } else if (const auto* m = op.as<MarkOp>()) {
        line = "mark ";
        path = m->path;
      } else {
        // For other kinds of operation, such as a delete, the path stays empty and the line is
        // just this word, which is enough to make a comparison fail.
        line = "other ";
      }
      for (std::size_t k = 0; k < path.size(); ++k) line += (k ? "/" : "") + path[k];
      out.push_back(line);
    }
  return out;
}

// A register that was removed or never written reads as "absent", which cannot be confused with
// JSON text.
std::string value_text(Editor& ed, const Path& p) {
  const json::Value* v = ed.state.get(p);
  return v ? json::to_text(*v) : "absent";
}

using Lines = std::vector<std::string>;

// Leaves the title and the icon unset, so that the test can show which writes they add.
NewDatabase new_db() {
  NewDatabase db;
  db.sort = "a0";
  db.title_prop_name = "Tarea";
  db.view_id = "v1";
  db.view_name = "Tabla";
  db.parent = ParentRef{ParentKind::space, "s1"};
  db.created_at = 42;
  db.created_by = "u1";
  return db;
}

TEST(DatabaseWrite, InitSchema) {
  TestEditor t;
  ASSERT_TRUE(database::init_schema(new_db(), t.ed));
  // The exact order is compared: page metadata, then the marker, the title property and the view.
  // The default fields of the new view are not written.
  EXPECT_EQ(ops_of(t.ed), (Lines{"set m/parent", "set m/sort", "set m/created", "set m/db", "set schema/title",
                                 "set view/v1/name", "set view/v1/type", "set view/v1/k"}));
  EXPECT_EQ(value_text(t.ed, {"schema", "title"}), R"({"name":"Tarea","type":"title","k":"a0"})");
  EXPECT_EQ(value_text(t.ed, {"m", "created"}), R"({"at":42,"by":"u1"})");
  EXPECT_EQ(value_text(t.ed, {"m", "parent"}), R"({"t":"space","id":"s1"})");
  auto schema = database::schema_of(t->state);
  ASSERT_TRUE(schema);
  ASSERT_EQ(schema->views.size(), 1u);
  // The view read back equals a fresh one, which shows that leaving out default fields loses
  // nothing.
  EXPECT_EQ(schema->views[0], database::new_view("v1", "Tabla", "table", "a0"));

  NewDatabase titled = new_db();
  titled.icon = Icon::emoji("📚");
  titled.title = "Libros";
  TestEditor u;
  ASSERT_TRUE(database::init_schema(titled, u.ed));
  const Lines ops = ops_of(u.ed);
  // The optional icon and title go in after the creation record and before the marker. Only the
  // first five lines are compared, as the rest is covered above.
  EXPECT_EQ(Lines(ops.begin(), ops.begin() + 5), (Lines{"set m/parent", "set m/sort", "set m/created", "set m/icon", "ins title"}));
  EXPECT_EQ(u.text({"title"}), "Libros");
}

TEST(DatabaseWrite, ReadOnlyEditorsWriteNothing) {
  // The third argument makes the editor read-only. Each writer must then report failure, and none
  // may leave a partial change behind, which the last check confirms.
  Editor ro(DocState("d"), ActorId(5), true);
  EXPECT_FALSE(database::init_schema(new_db(), ro));
  EXPECT_FALSE(database::write_view(ro, "v", database::new_view("v", "", "table", "")));
  EXPECT_FALSE(database::update_view(ro, database::new_view("v", "", "table", ""), nullptr));
  EXPECT_FALSE(database::write_row_page(NewRowPage{}, ro));
  EXPECT_FALSE(database::write_schema(ro, SchemaTarget{SchemaTarget::NewPage{}}, {}, {}));
  EXPECT_FALSE(insert_rich_text(ro, EditTarget::title(), rich_text::from_text("x")));
  EXPECT_TRUE(ro.take_changes().empty());
}

TEST(DatabaseWrite, WriteSchema) {
  PropDef p;
  p.id = "st";
  p.name = "Estado";
  p.type = "select";
  p.k = "a1";
  // o1 is given before o0, so the writes below show that options keep the order of the list and
  // are not sorted by id.
  p.options = {{"o1", "Uno", "red", "a0"}, {"o0", "Cero", "default", "a1"}};
  PropDef q;
  q.id = "n";
  q.type = "number";
  q.cfg.insert("format", "euro");
  DbView v = database::new_view("v", "V", "board", "a0");
  v.group = ViewGroup{};
  v.group->prop = "st";
  TestEditor t;
  ASSERT_TRUE(database::write_schema(t.ed, SchemaTarget{SchemaTarget::NewPage{true}}, {p, q}, {v}));
  // Each property is followed at once by its own options, and views come after the last property.
  // The group is written because it is set; the view's other optional fields are not.
  EXPECT_EQ(ops_of(t.ed), (Lines{"set m/db", "set schema/st", "set schema/st/opt/o1", "set schema/st/opt/o0",
                                 "set schema/n", "set view/v/name", "set view/v/type", "set view/v/k",
                                 "set view/v/group"}));
  EXPECT_EQ(value_text(t.ed, {"m", "db"}), R"({"inline":true})");
  EXPECT_EQ(value_text(t.ed, {"schema", "n"}), R"({"name":"","type":"number","k":"","cfg":{"format":"euro"}})");

  TestEditor empty;
  ASSERT_TRUE(database::write_schema(empty.ed, SchemaTarget{SchemaTarget::NewPage{}}, {}, {}));
  // Even with no properties and no views the marker is written, as it is what makes the page a
  // database.
  EXPECT_EQ(ops_of(empty.ed), Lines{"set m/db"});
}

TEST(DatabaseWrite, ConvertingAPageReplacesTopLevelBlocksOfTheGivenTypes) {
  TestEditor t;
  BlockRecord cols("columns");
  BlockRecord col("column");
  col.kids.push_back(BlockRecord("table"));
  cols.kids.push_back(col);
  // One id comes back for each top-level block, so ids[3] is the last table and the nested column
  // and table have none in this list.
  auto ids = *t->insert_blocks(std::nullopt, std::nullopt,
                               {BlockRecord("table"), BlockRecord("p", rich_text::from_text("x")), cols, BlockRecord("table")});
  // Kept as a copy, because the page is refreshed again after the conversion and the earlier
  // blocks are still needed for the checks at the end.
  const PageMeta before = t->state.refresh();
  ASSERT_EQ(before.blocks.size(), 6u);  // the nested table is shown too
  t->take_changes();

  TestEditor none(ActorId(0xa1), t->state);
  const std::size_t groups = none->undo_stack().size();
  // With no types to replace, the blocks stay and the marker is the one write. It still counts as
  // a single step on the undo stack.
  ASSERT_TRUE(database::write_schema(none.ed, SchemaTarget{SchemaTarget::ExistingPage{false, {}}}, {}, {}));
  EXPECT_EQ(ops_of(none.ed), Lines{"set m/db"});
  EXPECT_EQ(none->undo_stack().size(), groups + 1);

  ASSERT_TRUE(database::write_schema(t.ed, SchemaTarget{SchemaTarget::ExistingPage{false, {"table", "zzz"}}}, {}, {}));
  // Only ids[0] and ids[3] are deleted. The table inside the column is left alone because it is
  // not at the top level, and the unknown type "zzz" matches nothing.
  EXPECT_EQ(ops_of(t.ed), (Lines{"set m/db", "set b/" + ids[0] + "/del", "set b/" + ids[3] + "/del"}));
  const PageMeta& after = t->state.refresh();
  EXPECT_EQ(after.roots, (std::vector<std::string>{ids[1], ids[2]}));
  EXPECT_EQ(database::blocks_of_types(after, {"table"}), std::vector<std::string>{});
  // The result follows the order of the page, not that of the types asked for: "columns" is named
  // first, yet the paragraph's id leads.
  EXPECT_EQ(database::blocks_of_types(before, {"columns", "p"}), (std::vector<std::string>{ids[1], ids[2]}));
  EXPECT_EQ(database::blocks_of_types(PageMeta{}, {"p"}), std::vector<std::string>{});
}

TEST(DatabaseWrite, ViewsFieldByField) {
  TestEditor t;
  DbView v = database::new_view("v", "V", "table", "a0");
  ASSERT_TRUE(database::write_view(t.ed, "v", v));
  // Fields at their default, such as the empty filter or sort list, are left out.
  EXPECT_EQ(ops_of(t.ed), (Lines{"set view/v/name", "set view/v/type", "set view/v/k"}));

  // Comparing a view with itself succeeds but records nothing, so saving an unchanged view adds no
  // operations.
  ASSERT_TRUE(database::update_view(t.ed, v, &v));
  EXPECT_TRUE(ops_of(t.ed).empty());

  DbView grouped = v;
  grouped.group = ViewGroup{};
  grouped.group->prop = "p";
  DbView ungrouped = v;
  // Going from grouped to ungrouped must still write the group register, to remove it; skipping
  // the field because it is now unset would leave the old grouping in place.
  ASSERT_TRUE(database::update_view(t.ed, ungrouped, &grouped));
  EXPECT_EQ(ops_of(t.ed), Lines{"set view/v/group"});
  EXPECT_EQ(value_text(t.ed, {"view", "v", "group"}), "absent");

  DbView deleted = v;
  deleted.del = true;
  ASSERT_TRUE(database::update_view(t.ed, deleted, &v));
  EXPECT_EQ(ops_of(t.ed), Lines{"set view/v/del"});
  EXPECT_FALSE(database::schema_of(t->state));  // not a database: no marker

  // Changed in another order than the fields are written.
  DbView changed = v;
  changed.opts.insert("wrap", true);
  changed.sorts.push_back({"p", true});
  changed.name = "W";
  ASSERT_TRUE(database::update_view(t.ed, changed, &v));
  EXPECT_EQ(ops_of(t.ed), (Lines{"set view/v/name", "set view/v/sort", "set view/v/opts"}));
  // With no previous view, the fields are compared with the defaults, so type and k are written
  // again although the state already has them.
  ASSERT_TRUE(database::update_view(t.ed, changed, nullptr));
  EXPECT_EQ(ops_of(t.ed), (Lines{"set view/v/name", "set view/v/type", "set view/v/k", "set view/v/sort",
                                 "set view/v/opts"}));
}

TEST(RichTextInsert, RunsAndTheirMarks) {
  TestEditor t;
  // Bold appears at both ends but not in between, and each run has its own mark, so a mark that
  // reached one character too far would show up in the runs read back. The tree takes two UTF-16
  // units and the embed sits among the text, so lengths must be counted in the right unit.
  RichText runs = {Run::text_run("ab", {{"bold", json::Value(true)}}),
                   Run::embed_run(parse(R"({"m":"page","id":"p1"})")),
                   Run::text_run("c", {{"italic", json::Value(true)}}),
                   Run::text_run("🌲", {{"code", json::Value(true)}}),
                   Run::text_run("d", {{"bold", json::Value(true)}})};
  ASSERT_TRUE(insert_rich_text(t.ed, EditTarget::prop("p"), runs));
  EXPECT_EQ(t.runs({"prop", "p", "t"}), runs);
  ASSERT_TRUE(insert_rich_text(t.ed, EditTarget::prop("q"), {}));
  // Inserting no runs succeeds without creating the sequence, so an empty property does not turn
  // into an empty text.
  EXPECT_EQ(t->state.sequence({"prop", "q", "t"}), nullptr);
}

TEST(RowPage, MinimalRow) {
  TestEditor t;
  NewRowPage row;
  row.sort = "a0";
  row.parent = ParentRef{ParentKind::db, "d1"};
  row.created_at = 7;
  ASSERT_TRUE(database::write_row_page(row, t.ed));
  // A row with no title, template or unique ids writes its metadata and nothing else; in
  // particular it has no database marker.
  EXPECT_EQ(ops_of(t.ed), (Lines{"set m/parent", "set m/sort", "set m/created"}));
  EXPECT_EQ(value_text(t.ed, {"m", "created"}), R"({"at":7,"by":""})");
}

TEST(RowPage, TemplateContentAndUniqueIds) {
  // The template page: two blocks, a value per property, a set and a text.
  TestEditor tpl;
  auto tpl_blocks = *tpl->insert_blocks(std::nullopt, std::nullopt,
                                         {BlockRecord("h2", rich_text::from_text("Notas")), BlockRecord("todo")});
  tpl->push_op({"prop", "a"}, json::Value(1));
  tpl->push_op({"prop", "B"}, json::Value("b"));
  // "y" is added before "x", so that the order of the writes below can be seen to come from the
  // sorted set and not from the template's history.
  tpl->push_op({"prop", "s", "y"}, json::Value(true));
  tpl->push_op({"prop", "s", "x"}, json::Value(true));
  tpl->insert_text(EditTarget::prop("txt"), Utf16Offset(0), "hola");
  RowTemplate rt{tpl->state.refresh(), database::row_values(tpl->state)};

  TestEditor t;
  // A block already on the page, to show where the template's blocks are placed.
  auto existing = *t->insert_blocks(std::nullopt, std::nullopt, {BlockRecord("p", rich_text::from_text("old"))});
  t->take_changes();
  NewRowPage row;
  row.sort = "a0";
  row.parent = ParentRef{ParentKind::db, "d1"};
  row.title = "Fila";
  row.tpl = rt;
  row.unique_ids = {{"uid", 12}, {"aaa", 3}};
  ASSERT_TRUE(database::write_row_page(row, t.ed));
  Lines ops = ops_of(t.ed);
  // Plain values come first, then set members, then texts, each sorted by key. "B" precedes "a"
  // because the comparison is by byte, and capitals have lower codes.
  const Lines head = {"set m/parent", "set m/sort", "set m/created", "ins title", "set prop/B", "set prop/a",
                      "set prop/s/x", "set prop/s/y", "ins prop/txt/t"};
  // The block operations in between are not spelled out; the size check keeps the first and last
  // ranges from overlapping or running outside the list.
  ASSERT_GE(ops.size(), head.size() + 2);
  EXPECT_EQ(Lines(ops.begin(), ops.begin() + head.size()), head);
  // Unique ids are written last and in the order given, so "uid" stays ahead of "aaa".
  EXPECT_EQ(Lines(ops.end() - 2, ops.end()), (Lines{"set prop/uid", "set prop/aaa"}));
  const PageMeta& page = t->state.refresh();
  ASSERT_EQ(page.roots.size(), 3u);
  // The template's two blocks go ahead of the existing one, which ends up third.
  EXPECT_EQ(page.roots[2], existing[0]);
  EXPECT_EQ(page.blocks.at(page.roots[0]).type, "h2");
  EXPECT_EQ(rich_text::plain_text(*page.blocks.at(page.roots[0]).text), "Notas");
  // The copied blocks get ids of their own instead of sharing those of the template page.
  EXPECT_NE(page.roots[0], tpl_blocks[0]);
  RowValues values = database::row_values(t->state);
  EXPECT_EQ(values.values.at("uid"), json::Value(12));
  EXPECT_EQ(values.sets.at("s"), (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(rich_text::plain_text(values.texts.at("txt")), "hola");

  // A hand-built template holding the item "t" is refused before anything is written.
  TestEditor bad;
  row.tpl->values.sets["s"].insert("t");
  auto r = database::write_row_page(row, bad.ed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kSetItemT);
  EXPECT_TRUE(bad->take_changes().empty());
}

TEST(RowPage, MemberWritesAndChangeTest) {
  std::vector<PathWrite> adds;
  ASSERT_TRUE(database::member_additions(adds, "p", {"a", "b"}));
  EXPECT_EQ(adds, (std::vector<PathWrite>{{{"prop", "p", "a"}, json::Value(true)}, {{"prop", "p", "b"}, json::Value(true)}}));
  // "c" would be fine but "t" is refused, and the list still has its two entries afterwards: a
  // refused call adds none of its items.
  EXPECT_FALSE(database::member_additions(adds, "p", {"c", "t"}));
  EXPECT_EQ(adds.size(), 2u);
  // Removing a member clears its register instead of storing false.
  EXPECT_EQ(*database::member_removals("p", {"a"}), (std::vector<PathWrite>{{{"prop", "p", "a"}, std::nullopt}}));
  EXPECT_FALSE(database::member_removals("p", {"t"}));

  RowValues row;
  row.values = {{"c", json::Value(false)}, {"n", json::Value(1)}};
  row.sets = {{"s", {"x"}}};
  // The properties need no id, since the path of each write names the register; what the test
  // varies is the type.
  PropDef checkbox, text;
  checkbox.type = "checkbox";
  struct Case {
    const PropDef* prop;
    PathWrite write;
    bool changes;
  };
  // For a checkbox, false and absent mean the same, so clearing a false one changes nothing, while
  // for a text property it does. The integer 1 and the double 1.0 count as different values. For a
  // set, writing true to a member or clearing a non-member has no effect, but writing false to a
  // member does.
  const std::vector<Case> cases = {
      {&checkbox, {{"prop", "c"}, std::nullopt}, false},
      {&text, {{"prop", "c"}, std::nullopt}, true},
      {&text, {{"prop", "c"}, json::Value(false)}, false},
      {&text, {{"prop", "n"}, json::Value(1.0)}, true},
      {&text, {{"prop", "n"}, json::Value(1)}, false},
      {&text, {{"prop", "none"}, std::nullopt}, false},
      {&text, {{"prop", "none"}, json::Value(0)}, true},
      {&text, {{"prop", "s", "x"}, json::Value(true)}, false},
      {&text, {{"prop", "s", "x"}, std::nullopt}, true},
      {&text, {{"prop", "s", "x"}, json::Value(false)}, true},
      {&text, {{"prop", "s", "y"}, std::nullopt}, false},
      {&text, {{"prop", "s", "y"}, json::Value(true)}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(database::write_changes_row(row, *cases[i].prop, cases[i].write), cases[i].changes) << "case " << i;
}

TEST(ExportTable, ColumnsHeaderAndRows) {
  DbSchema schema;
  PropDef title = database::default_title_prop();
  title.name = "Tarea";
  PropDef a, b;
  a.id = "a";
  a.name = "A";
  b.id = "b";
  b.name = "B";
  schema.props = {title, a, b};
  std::vector<ExportRow> rows = {{"uno", {{"a", json::Value("x")}, {"b", parse(R"(["p",2,true])")}}},
                                 {"dos", {{"a", json::Value(1.5)}, {"b", parse(R"({"k":1})")}}}};
  using Table = std::vector<std::vector<std::string>>;
  // Without a view the columns follow the schema. An array is joined with ", ", its numbers and
  // booleans as text, and an object is exported as its JSON.
  EXPECT_EQ(database::export_table(schema, nullptr, rows),
            (Table{{"Tarea", "A", "B"}, {"uno", "x", "p, 2, true"}, {"dos", "1.5", R"({"k":1})"}}));
  EXPECT_EQ(database::export_table(schema, nullptr, std::vector<ExportRow>{}), (Table{{"Tarea", "A", "B"}}));

  DbView v = database::new_view("v", "", "board", "");
  v.columns = {{"b", false, {}}, {"gone", true, {}}, {"title", true, {}}};
  // The view decides the order, not what is exported: "b" is hidden but included, and "A", which
  // the view does not list, comes at the end. The title stays first although the view puts it
  // last, and "gone" is ignored.
  EXPECT_EQ(database::export_table(schema, &v, rows), (Table{{"Tarea", "B", "A"}, {"uno", "p, 2, true", "x"},
                                                             {"dos", R"({"k":1})", "1.5"}}));
  DbSchema hand;
  hand.props = {a};
  // A schema with no title property still gets a leading "Name" column for the row titles, and a
  // missing value gives an empty cell.
  EXPECT_EQ(database::export_table(hand, nullptr, std::vector<ExportRow>{{"t", {}}}), (Table{{"Name", "A"}, {"t", ""}}));

  // The cell texts are the caller's.
  auto upper = [](const std::vector<PropDef>& cols, const int& row) {
    return std::vector<std::string>(cols.size(), std::to_string(row));
  };
  // Rows can be of another type when the caller supplies the cell function. It receives the title
  // column too: two columns here, so the row 7 gives two cells.
  EXPECT_EQ(database::export_table(hand, nullptr, std::vector<int>{7}, upper), (Table{{"Name", "A"}, {"7", "7"}}));
}

}  // namespace database_write_test
}  // namespace plumwick
