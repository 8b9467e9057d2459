/*
 * Checks ops::change_type, which gives a property a new type and converts the value of every row
 * with it. The tests store values under one type, change it, then compare the schema entry, the
 * computed cells, the stored values and the text held by an open page. Conversion may create
 * select options or look up people and rows by name. A call that is refused or fails part way must
 * leave all these places as they were, and the outbox counts show whether anything was written.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/database/edit_frame.h"
#include "engine/database/rows.h"
#include "engine/database/type_change.h"
#include "engine/database/tests/fixture.h"
#include "engine/repo/cells.h"
#include "engine/repo/tests/open_doc_access.h"

namespace plumwick::db {
namespace type_change_test {

using testing::prop;

RichText plain(const char* s) { return RichText{Run::text_run(s)}; }

class TypeChangeTest : public testing::DbFixture {
 protected:
  // A row with a text value in "p".
  void text_row(const std::string& id, const std::string& db, const char* text) {
    // The row has to exist before its text can be inserted, because the text goes in through an
    // edit on the row's own page.
    make_row(id, db);
    auto r = repo->edit(id, repo::EditOptions::on_page(), [&](Editor& e) {
      return e.begin_edit([&] { return insert_rich_text(e, EditTarget::prop("p"), plain(text)); });
    });
    ASSERT_TRUE(r) << r.error().message;
  }
  // Reports a missing property and returns an empty one, so the comparisons that follow still run.
  PropDef find(const std::string& id, const std::string& db = "db1") {
    auto s = ops::db_schema(*repo, db);
    if (s)
      for (const PropDef& p : s->props)
        if (p.id == id) return p;
    ADD_FAILURE() << "no property " << id;
    return {};
  }
  // Computes the row anew, so it shows the cell as a reader gets it. A missing row or property
  // gives a cell of kind other, which no test here expects, so the comparison fails instead of
  // crashing.
  CellValue cell(const std::string& row, const std::string& prop_id = "p", const std::string& db = "db1") {
    auto computed = compute_row(*repo, *projection, db, row);
    if (computed)
      for (const auto& [id, c] : computed->values)
        if (id == prop_id) return c;
    return CellValue::of(CellValue::Kind::other);
  }
  const json::Value* stored(const std::string& doc, const Path& path) {
    const DocState* state = repo->load_doc_state(doc);
    return state ? state->value_at(path) : nullptr;
  }
  // The plain text of "p" as the open page's editor holds it.
  std::string open_text(const std::string& id) {
    // Needs a page that is open, since the result of open_doc is dereferenced unchecked. No text
    // and an empty text both give an empty string.
    auto t = database::cell_text(repo::testing::OpenDocAccess::open_doc(*repo, id)->editor, "p");
    return t ? rich_text::plain_text(*t) : "";
  }
  std::int64_t outbox(const std::string& doc) {
    return count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + doc + "'");
  }
};

TEST_F(TypeChangeTest, RefusalsWriteNothing) {
  make_db("db1", {prop("p", "text")});
  text_row("r1", "db1", "x");
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox");
  struct Case {
    const char* prop;
    const char* type;
    // The second case shows the order of the checks: for the title property the refusal comes
    // before the unknown type is noticed.
    const char* want;
  } cases[] = {
      {"title", "text", "el título no cambia de tipo"},
      {"title", "nonsense", "el título no cambia de tipo"},
      {"", "text", "propiedad "},
      {"p", "title", "la propiedad título no cambia de tipo"},
      {"p", "colour", "tipo desconocido: colour"},
  };
  for (const Case& c : cases) {
    auto r = ops::change_type(*repo, "db1", c.prop, c.type, {});
    ASSERT_FALSE(r) << c.prop << " " << c.type;
    EXPECT_EQ(r.error().message, c.want);
  }
  auto r = ops::change_type(*repo, "nodb", "p", "text", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "base de datos nodb");
  // One count after all the refusals is enough, because a write by any of them would have raised
  // it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before);
}

// Names are compared without outer spaces and case. Red creates the first option, " red " reuses
// it, Blue creates the second and the empty row creates none, which leaves two options for four
// rows.
TEST_F(TypeChangeTest, TextToSelectCreatesOptionsAndStoresEachRow) {
  make_db("db1", {prop("p", "text")});
  text_row("r1", "db1", "Red");
  text_row("r2", "db1", " red ");
  text_row("r3", "db1", "Blue");
  make_row("r4", "db1");  // empty
  // An open page has its own editor state, so the conversion has to reach that as well as the
  // stored document.
  ASSERT_TRUE(repo->open_page("r3"));

  ASSERT_TRUE(ops::change_type(*repo, "db1", "p", "select", {}));
  const PropDef p = find("p");
  EXPECT_EQ(p.type, "select");
  ASSERT_EQ(p.options.size(), 2u);
  EXPECT_EQ(p.options[0].name, "Red");
  EXPECT_EQ(p.options[1].name, "Blue");
  EXPECT_EQ(cell("r1"), CellValue::of_select(p.options[0].id));
  EXPECT_EQ(cell("r2"), CellValue::of_select(p.options[0].id));
  EXPECT_EQ(cell("r3"), CellValue::of_select(p.options[1].id));
  EXPECT_EQ(cell("r4"), CellValue::of_select(std::nullopt));
  // The old text is cleared; the open page took the change and stays open.
  ASSERT_TRUE(repo->open_doc("r3"));
  EXPECT_EQ(open_text("r3"), "");
  // For a select the table stores the option's id, not its name; r1 and r2 share the first option,
  // hence 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE prop_id = 'p' AND text_v = '" + p.options[0].id + "'"), 2);

  // The same request again: the schema entry is written, no row is saved.
  const std::int64_t rows_before = outbox("r1") + outbox("r2") + outbox("r3") + outbox("r4");
  const std::int64_t db_before = outbox("db1");
  ASSERT_TRUE(ops::change_type(*repo, "db1", "p", "select", {}));
  // The rows already hold the converted values, so repeating the change saves none of them and
  // finds both options by name instead of adding new ones.
  EXPECT_EQ(outbox("r1") + outbox("r2") + outbox("r3") + outbox("r4"), rows_before);
  EXPECT_EQ(outbox("db1"), db_before + 1);
  EXPECT_EQ(find("p").options.size(), 2u);
}

// A live row is converted from its computed cell, which is why a formula result can become a
// stored number. Trashed rows and templates are converted from what is stored in them.
TEST_F(TypeChangeTest, LiveRowsConvertWhatTheyShowOthersWhatTheyStore) {
  PropDef f = prop("f", "formula", json::Object().set("expr", "prop(\"n\") * 2"));
  make_db("db1", {prop("n", "number"), f});
  make_row("live", "db1", {{Path{"prop", "n"}, json::Value(3)}});
  make_row("gone", "db1", {{Path{"prop", "n"}, json::Value(4)}});
  make_row("tpl", "db1", {{Path{"prop", "n"}, json::Value(5)}});
  set("gone", Path{"m", "trashed"}, json::Value(wall));
  set("tpl", Path{"m", "template"}, json::Value(true));

  ASSERT_TRUE(ops::change_type(*repo, "db1", "f", "number", {}));
  EXPECT_EQ(find("f").type, "number");
  EXPECT_FALSE(find("f").cfg.contains("expr"));
  ASSERT_TRUE(stored("live", Path{"prop", "f"}));
  // The row showed 3 * 2, so 6 is now stored as an ordinary number and no longer follows n.
  EXPECT_EQ(stored("live", Path{"prop", "f"})->as_f64(), 6.0);
  // A formula stores nothing, so the others have no value to keep.
  EXPECT_FALSE(stored("gone", Path{"prop", "f"}) && !stored("gone", Path{"prop", "f"})->is_null());

  // Number to text over a row in the trash and a template: their stored values.
  ASSERT_TRUE(ops::change_type(*repo, "db1", "n", "text", {}));
  for (const auto& [row, want] : {std::pair{"live", "3"}, {"gone", "4"}, {"tpl", "5"}}) {
    const DocState* state = repo->load_doc_state(row);
    ASSERT_TRUE(state);
    EXPECT_EQ(rich_text::plain_text(database::row_values(const_cast<DocState&>(*state)).texts["n"]), want) << row;
    // The number must be gone once the text is there. A missing entry and a null both count as
    // cleared.
    EXPECT_FALSE(state->value_at(Path{"prop", "n"}) && !state->value_at(Path{"prop", "n"})->is_null()) << row;
  }
}

// The text is split at commas and each part is looked up without regard to case; parts that match
// nothing are dropped without an error.
TEST_F(TypeChangeTest, PeopleAndRelationsAreFoundByName) {
  ASSERT_TRUE(repo->kv_set("user_name", std::string("Ana")));
  make_db("db2", {});
  make_row("Alpha", "db2");
  make_row("Beta", "db2");
  make_db("db1", {prop("p", "text")});
  text_row("r1", "db1", "ANA, Bob");
  text_row("r2", "db1", "alpha, beta, gamma");

  ASSERT_TRUE(ops::change_type(*repo, "db1", "p", "person", {}));
  // ANA matches the user's name Ana, while Bob matches nobody.
  EXPECT_EQ(cell("r1"), CellValue::of_set(CellValue::Kind::people, {repo->user_id()}));
  EXPECT_EQ(cell("r2"), CellValue::of_set(CellValue::Kind::people, {}));

  // Back to text shows the user's name; then to a relation into db2.
  ASSERT_TRUE(ops::change_type(*repo, "db1", "p", "text", {}));
  EXPECT_EQ(cell("r1"), CellValue::of_text(plain("Ana")));
  const DocState* r2 = repo->load_doc_state("r2");
  ASSERT_TRUE(r2);
  // The change to person found no names in r2 and left it empty, so its text has to be typed in
  // again before the next conversion.
  ASSERT_TRUE(repo->edit("r2", repo::EditOptions::on_page(), [&](Editor& e) {
    return e.begin_edit([&] { return insert_rich_text(e, EditTarget::prop("p"), plain("alpha, beta, gamma")); });
  }));
  ASSERT_TRUE(ops::change_type(*repo, "db1", "p", "relation", json::Object().set("db", "db2")));
  // Rows are found by title, so alpha and beta give the two rows of db2 and gamma gives nothing.
  // The result is a set of row ids, which equal the titles here.
  EXPECT_EQ(cell("r2"), CellValue::of_set(CellValue::Kind::relation, {"Alpha", "Beta"}));
  // r1 holds the text Ana from the previous step, and no row of db2 has that title.
  EXPECT_EQ(cell("r1"), CellValue::of_set(CellValue::Kind::relation, {}));
  // Without "db" every relation is empty.
  ASSERT_TRUE(ops::change_type(*repo, "db1", "p", "text", {}));
  ASSERT_TRUE(ops::change_type(*repo, "db1", "p", "relation", {}));
  EXPECT_EQ(cell("r2"), CellValue::of_set(CellValue::Kind::relation, {}));
}

// A row whose document is gone part way: the operation fails and neither the
// schema nor the rows converted before it stay changed.
TEST_F(TypeChangeTest, AFailurePartWayLeavesNothingConverted) {
  make_db("db1", {prop("p", "text")});
  text_row("r1", "db1", "1");
  text_row("r2", "db1", "2");
  text_row("r3", "db1", "3");
  // r1 is open and is converted before r2 fails, so its editor state has to be put back too.
  ASSERT_TRUE(repo->open_page("r1"));
  // With the cached states dropped, r2 must be read from the doc table, where the next line
  // removes it; a cached copy could otherwise still answer.
  repo->drop_doc_cache();
  ASSERT_TRUE(repo->db().exec("DELETE FROM doc WHERE id = 'r2'"));
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox");

  auto r = ops::change_type(*repo, "db1", "p", "number", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no existe el doc r2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before);
  EXPECT_EQ(find("p").type, "text");
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_prop WHERE db_id = 'db1' AND prop_id = 'p' AND type = 'text'"), 1);
  // A remaining num_v would mean that the converted value of r1 had stayed in the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_value WHERE prop_id = 'p' AND num_v IS NOT NULL"), 0);
  EXPECT_EQ(cell("r1"), CellValue::of_text(plain("1")));
  // In the open editor the number must be absent and the text still there, because the two are
  // kept in different places.
  EXPECT_FALSE(repo->open_doc("r1")->editor.state.value_at(Path{"prop", "p"}));
  EXPECT_EQ(open_text("r1"), "1");
}

}  // namespace type_change_test
}  // namespace plumwick::db
