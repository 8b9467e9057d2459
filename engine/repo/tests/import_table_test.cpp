/*
 * Builds a database page with a title, a select and a number column, checks it as stored JSON, as
 * an SQL row and as a parsed schema, then adds one row page under it. The row is written through a
 * map made from the schema just read back, so the second half depends on the first. Both pages go
 * through create_page_with, whose callback writes the content with the editor it is given. A last
 * step tries the database write on a read-only editor.
 */
#include <gtest/gtest.h>

#include "crdt/database.h"
#include "crdt/rich_text_edit.h"
#include "engine/db/values.h"
#include "engine/repo/import_table.h"
#include "engine/repo/row_readers.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::repo::testing {
namespace {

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
  // The keys a0, a1 and a2 follow the column order expected from the schema below.
  const std::vector<PropDef> props = {prop("title", "Nombre", "title", "a0"), status,
                                      prop("n", "Horas", "number", "a2")};
  const std::vector<DbView> views = {database::new_view("v1", "Tabla", "table", "a0")};
  const auto top = store::ParentRef::space(repo->personal_space());
  io::database::NewDatabase table;
  table.id = "db1";
  table.target = io::database::NewPage{top, store::Icon::emoji("📋"), "Tareas", {}, true};
  table.title_prop_name = "Nombre";
  // The title column is left out here and named by title_prop_name; the full list, title included,
  // reaches the writer as props.
  table.props = {status, props[2]};
  table.view_name = "Tabla";
  const auto& target = std::get<io::database::NewPage>(table.target);
  auto made = repo->create_page_with(target.parent, table.id, target.after, target.icon, target.title,
                                     [&](Editor& e, const NewPageMeta& m) {
                                       return Repo::write_database_page_meta(e, m, table, props, views);
                                     });
  ASSERT_TRUE(made) << made.error().message;

  const DocState* page = repo->load_doc_state("db1");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(json::to_text(*page->value_at(Path{"m", "db"})), R"({"inline":true})");
  EXPECT_EQ(json::to_text(*page->value_at(Path{"m", "icon"})), R"({"emoji":"📋"})");
  EXPECT_EQ(text("SELECT title FROM page WHERE id = 'db1'"), "Tareas");
  auto schema = database::schema_of(*page);
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->inline_db);
  // A wrong size stops the test here, since the next checks index into the list.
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
  io::database::PropMap by_id;
  for (const PropDef& p : schema->props) by_id[p.id] = p;
  io::database::RowImport row;
  row.title = rich_text::from_text("Escribir");
  // Cells are keyed by property id, and a select holds an option id: o2 is the option named
  // Pendiente.
  row.cells = {{"st", db::CellValue::of_select("o2")}, {"n", db::CellValue::of_number(3.5)}};
  auto r = repo->create_page_with(store::ParentRef::db("db1"), std::string("r1"), std::nullopt, std::nullopt, "",
                                  [&](Editor& e, const NewPageMeta& m) {
                                    // The create call passes an empty title; Escribir comes from
                                    // the row content, written after the page meta.
                                    Repo::write_new_page_meta(e, m);
                                    io::database::write_row_content(e, row, by_id, "UTC", true);
                                    return Result<void>();
                                  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(repo->database_rows("db1"), std::vector<std::string>{"r1"});
  const DocState* row_state = repo->load_doc_state("r1");
  ASSERT_NE(row_state, nullptr);
  // load_doc_state hands out a const pointer, so the row is copied to be refreshed here.
  DocState row_page = *row_state;
  const RowValues values = database::row_values(row_page);
  const RichText title = row_page.refresh().title;
  EXPECT_EQ(db::values::read_cell(schema->props[1], values, title), db::CellValue::of_select("o2"));
  EXPECT_EQ(db::values::read_cell(schema->props[2], values, title), db::CellValue::of_number(3.5));
  EXPECT_EQ(rich_text::plain_text(db::values::read_cell(schema->props[0], values, title).text), "Escribir");

  // A read-only editor gets the error and nothing is written.
  Editor ro(DocState("x"), ActorId(5), true);
  NewPageMeta m;
  m.parent = top;
  m.title = "x";
  EXPECT_FALSE(Repo::write_database_page_meta(ro, m, table, props, views));
  // The error alone would not show that the write stopped early; the editor must also hold no
  // changes.
  EXPECT_TRUE(ro.take_changes().empty());
}

}  // namespace
}  // namespace plumwick::repo::testing
