/*
 * Checks how an imported table is written into a repo and read back. The first test creates a
 * database page, reads its schema from the stored document, then adds a row whose cells are keyed
 * by the schema's property ids and reads them through read_cell. The second turns an ordinary page
 * into a database row with adopt_row_page and checks which blocks and cells survive. Both work
 * through a repo call that hands the callback an Editor.
 */
#include <gtest/gtest.h>

#include "crdt/database/database.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/db/values.h"
#include "engine/import/table.h"
#include "engine/repo/row_readers.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::imports::database {
namespace table_test {

using repo::NewPageMeta;
using repo::Repo;
using repo::list_databases;
using repo::testing::RepoTest;

PropDef prop(std::string id, std::string name, std::string type, std::string k) {
  PropDef p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.type = std::move(type);
  p.k = std::move(k);
  return p;
}

TEST_F(RepoTest, DatabasePageOfATableImport) {
  PropDef status = prop("st", "Estado", "select", "a1");
  status.options = {SelectOption{"o1", "Hecho", "green", "a0"}, SelectOption{"o2", "Pendiente", "red", "a1"}};
  const std::vector<PropDef> props = {prop("title", "Nombre", "title", "a0"), status,
                                      prop("n", "Horas", "number", "a2")};
  const std::vector<DbView> views = {plumwick::database::new_view("v1", "Tabla", "table", "a0")};
  const auto top = store::ParentRef::space(repo->personal_space());
  TableDatabase table;
  table.id = "db1";
  table.target = SchemaTarget{SchemaTarget::NewPage{true}};
  table.place = DatabasePlace{top, store::Icon::emoji("📋"), "Tareas", {}};
  table.title_prop_name = "Nombre";
  // The title column is left out here and named by title_prop_name, while the writer below gets
  // the full list, title included, as props.
  table.props = {status, props[2]};
  table.view_name = "Tabla";
  const DatabasePlace& target = table.place;
  // The id is fixed as db1 so that later steps can load the page, and use it as a parent, by that
  // id.
  auto made = repo->create_page_with(target.parent, table.id, target.after, target.icon, target.title,
                                     [&](Editor& e, const NewPageMeta& m) {
                                       return write_database_page_meta(e, m, table, props, views);
                                     });
  ASSERT_TRUE(made) << made.error().message;

  const DocState* page = repo->load_doc_state("db1");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(json::to_text(*page->value_at(Path{"m", "db"})), R"({"inline":true})");
  EXPECT_EQ(json::to_text(*page->value_at(Path{"m", "icon"})), R"({"emoji":"📋"})");
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'db1'"), "Tareas");
  auto schema = plumwick::database::schema_of(*page);
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->inline_db);
  // Three, not the two in table.props: the stored schema follows the props argument, in its order.
  ASSERT_EQ(schema->props.size(), 3u);
  EXPECT_EQ(schema->props[0].type, "title");
  EXPECT_EQ(schema->props[1].name, "Estado");
  EXPECT_EQ(schema->props[1].options, status.options);
  EXPECT_EQ(schema->props[2].type, "number");
  ASSERT_EQ(schema->views.size(), 1u);
  EXPECT_EQ(schema->views[0].id, "v1");
  EXPECT_EQ(schema->views[0].name, "Tabla");
  EXPECT_EQ(list_databases(repo->page_index()), (std::vector<std::pair<std::string, std::string>>{{"db1", "Tareas"}}));

  // A row written against the schema reads back through the cell reader.
  PropMap by_id;
  // Cells name their column by property id, so the row writer needs the properties under those
  // ids.
  for (const PropDef& p : schema->props) by_id[p.id] = p;
  RowImport row;
  row.title = rich_text::from_text("Escribir");
  // A select cell holds the option's id: o2 stands for the option named Pendiente.
  row.cells = {{"st", db::CellValue::of_select("o2")}, {"n", db::CellValue::of_number(3.5)}};
  auto r = repo->create_page_with(store::ParentRef::db("db1"), std::string("r1"), std::nullopt, std::nullopt, "",
                                  [&](Editor& e, const NewPageMeta& m) {
                                    Repo::write_new_page_meta(e, m);
                                    write_row_content(e, row, by_id, "UTC", true);
                                    return Result<void>();
                                  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(repo->database_rows("db1"), std::vector<std::string>{"r1"});
  const DocState* row_state = repo->load_doc_state("r1");
  ASSERT_NE(row_state, nullptr);
  // The repo hands out a pointer to const, so the refresh below runs on a copy.
  DocState row_page = *row_state;
  const RowValues values = plumwick::database::row_values(row_page);
  const RichText title = row_page.refresh().title;
  EXPECT_EQ(db::values::read_cell(schema->props[1], values, title), db::CellValue::of_select("o2"));
  EXPECT_EQ(db::values::read_cell(schema->props[2], values, title), db::CellValue::of_number(3.5));
  // The title was not among the row's cells; its value comes from the page title passed in.
  EXPECT_EQ(rich_text::plain_text(db::values::read_cell(schema->props[0], values, title).text), "Escribir");

  // A read-only editor gets the error and nothing is written.
  Editor ro(DocState("x"), ActorId(5), true);
  NewPageMeta m;
  m.parent = top;
  m.title = "x";
  // Same table, props and views as in the successful write above; what matters here is the editor.
  EXPECT_FALSE(write_database_page_meta(ro, m, table, props, views));
  EXPECT_TRUE(ro.take_changes().empty());
}

TEST_F(RepoTest, AdoptedRowPageThroughTheEditRoutine) {
  make_page("row", "Row");
  // An adopted page: its property lines go, the heading and what follows stay.
  ASSERT_TRUE(repo->edit("row", repo::EditOptions::on_page(), [&](Editor& e) {
    // The second block holds two property lines split by U+2028, one with a space before its
    // colon, and must go as a whole. The last block looks like a property line but follows the
    // heading, so it stays.
    e.begin_edit([&] {
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {BlockRecord("p", rich_text::from_text("Status: Done")),
                             BlockRecord("p", rich_text::from_text("Owner : Ana\u2028Status: x")),
                             BlockRecord("h1", rich_text::from_text("Notes")),
                             BlockRecord("p", rich_text::from_text("Status: later"))});
    });
  }));
  PropMap props{{"title", prop("title", "title", "title", "")},
                {"t", prop("t", "t", "text", "")},
                {"f", prop("f", "f", "formula", "")},
                {"n", prop("n", "n", "number", "")},
                {"d", prop("d", "d", "date", "")}};
  RowImport row;
  row.title = rich_text::from_text("Row");  // the same title: not rewritten
  // Two of the five are expected to be stored: t and d. The f cell aims at a formula, n gives text
  // to a number property, and zz names no property, so these three are dropped.
  row.cells = {{"t", db::CellValue::of_text(rich_text::from_text("note"))},
               {"f", db::CellValue::of_number(1)},
               {"n", db::CellValue::of_text({})},
               {"zz", db::CellValue::of_number(2)},
               {"d", db::CellValue::of_date(DateValue{"2024-05-01", {}, {}, {}, {}})}};
  // Names whose lines count as property lines in the paragraphs before the heading.
  row.prop_names = {"Status", "Owner"};
  ASSERT_TRUE(repo->edit("row", repo::EditOptions::on_page(), [&](Editor& e) {
    adopt_row_page(e, "a1", json::Value(json::Object().set("t", "db").set("id", "D")), row, props, "Europe/Madrid");
  }));
  const DocState* s = repo->load_doc_state("row");
  ASSERT_TRUE(s);
  DocState state = *s;
  const PageMeta& page = state.refresh();
  std::vector<std::string> types;
  for (const std::string& id : page.roots) types.push_back(page.blocks.at(id).type);
  // Of the four blocks the first two are gone: h1 is Notes and p is "Status: later".
  EXPECT_EQ(types, (std::vector<std::string>{"h1", "p"}));
  EXPECT_EQ(rich_text::plain_text(page.title), "Row");
  const RowValues values = plumwick::database::row_values(state);
  EXPECT_EQ(rich_text::plain_text(values.texts.at("t")), "note");
  EXPECT_FALSE(values.values.contains("f") || values.values.contains("n") || values.values.contains("zz"));
  // The four empty parts of the DateValue do not appear in the stored JSON.
  EXPECT_EQ(json::to_text(values.values.at("d")), R"({"start":"2024-05-01"})");
}

}  // namespace table_test
}  // namespace plumwick::imports::database
