/*
 * Checks ops::add_row and ops::move_row on a fixture repository: how unique ids are numbered, how
 * a template fills a new row, where a row lands in page order, and that a refused call leaves
 * nothing behind. The tests build databases and rows with make_db and make_row, run the operation,
 * then read the result back from the document state, the page index or SQL counts. Steps within a
 * test depend on their order, because later ones build on the rows and numbers left by earlier
 * ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/database/rows.h"
#include "engine/database/row_ops.h"
#include "engine/database/tests/fixture.h"

namespace plumwick::db {
namespace row_ops_test {

using testing::prop;
using Kind = CellValue::Kind;

json::Value yes() { return json::Value(true); }

class RowOpsTest : public testing::DbFixture {
 protected:
  // Records a failure without stopping the test and then returns an empty id, so the later
  // expectations still run.
  std::string add(const std::string& db, ops::NewRow row = {}) {
    auto id = ops::add_row(*repo, db, row);
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : std::string();
  }
  // Reads the stored value, not the computed cell, so a number that exists only in the cache is
  // not seen here. Gives nullopt when nothing is stored or the value does not read as an integer.
  std::optional<std::int64_t> number(const std::string& row, const std::string& prop_id) {
    const json::Value* v = repo->load_doc_state(row)->value_at(Path{"prop", prop_id});
    return v ? v->as_i64() : std::nullopt;
  }
  // The database's live rows in page order.
  std::vector<std::string> rows(const std::string& db) { return repo->database_rows(db); }
};

// A new row gets one more than the highest number known for the property, and each unique_id
// property counts on its own.
TEST_F(RowOpsTest, UniqueIdNumbers) {
  make_db("d", {prop("u", "unique_id", json::Object().set("prefix", "T")), prop("w", "unique_id")});
  const std::string first = add("d");
  EXPECT_EQ(number(first, "u"), 1);  // the prefix is not stored
  EXPECT_EQ(number(first, "w"), 1);

  // Negative and zero numbers do not shift the start: with -4 and 0 stored the next number is
  // still 1, as in an empty database.
  make_db("neg", {prop("u", "unique_id")});
  make_row("a", "neg", {{Path{"prop", "u"}, json::Value(-4)}});
  make_row("b", "neg", {{Path{"prop", "u"}, json::Value(0)}});
  EXPECT_EQ(number(add("neg"), "u"), 1);

  // Stored numbers 1 to 7 (and one of 3.9 read as 3) in one property, 2 in the other.
  make_db("x", {prop("u", "unique_id"), prop("w", "unique_id")});
  for (int i = 1; i <= 7; ++i) make_row("r" + std::to_string(i), "x", {{Path{"prop", "u"}, json::Value(i)}});
  make_row("r8", "x", {{Path{"prop", "u"}, json::Value(3.9)}, {Path{"prop", "w"}, json::Value(2)}});
  // u holds 1 to 7 and a 3.9 that reads as 3, so its next number is 7 + 1 = 8; w holds just the 2,
  // so its next is 3.
  const std::string eighth = add("x");
  EXPECT_EQ(number(eighth, "u"), 8);
  EXPECT_EQ(number(eighth, "w"), 3);
  // A number the cache has given to another row counts too.
  projection->cache().entry("x").unique_ids = repo::UniqueIdFixes{{"u", {{"r5", 9}}}};
  // The highest stored number is now the 8 given above, but the cache holds 9 for r5, so the next
  // is 9 + 1 = 10.
  EXPECT_EQ(number(add("x"), "u"), 10);
}

TEST_F(RowOpsTest, TemplatesAndPlaces) {
  PropDef ms = prop("ms", "multi_select");
  ms.options = {SelectOption{"o1", "One", "default", "a"}, SelectOption{"o2", "Two", "default", "b"}};
  make_db("d", {prop("n", "number"), ms, prop("t", "text"), prop("u", "unique_id")});
  // The template is itself a row of the database, marked by m/template. Its unique id of 99 is
  // there to show that this value is not copied, while the number and both options are.
  make_row("tpage", "d",
           {{Path{"m", "template"}, yes()},
            {Path{"m", "icon"}, json::Value(json::Object().set("emoji", "⭐"))},
            {Path{"prop", "n"}, json::Value(5)},
            {Path{"prop", "ms", "o1"}, yes()},
            {Path{"prop", "ms", "o2"}, yes()},
            {Path{"prop", "u"}, json::Value(99)}});
  // Rich text and blocks go in through the editor, not as plain values at a path.
  ASSERT_TRUE(repo->edit("tpage", repo::EditOptions::on_page(), [&](Editor& e) {
    e.begin_edit([&] {
      e.insert_text(EditTarget::prop("t"), Utf16Offset(0), "from the template");
      (void)e.insert_blocks(std::nullopt, std::nullopt,
                            {BlockRecord("h1", rich_text::from_text("Heading")), BlockRecord("todo", rich_text::from_text("step"))});
    });
  }));
  set("d", Path{"tpl", "tp1"}, json::Value(json::Object().set("name", "T").set("k", "a0").set("page", "tpage")));

  // tp1 is the key of the entry under "tpl" in the database document; the entry's page field leads
  // on to tpage, whose content the new row takes over.
  ops::NewRow from_tpl;
  from_tpl.template_id = "tp1";
  const std::string a = add("d", from_tpl);
  // load_doc_state hands out a const state, while refresh() needs a mutable one.
  auto* state = const_cast<DocState*>(repo->load_doc_state(a));
  const PageMeta page = state->refresh();
  EXPECT_EQ(rich_text::plain_text(page.title), "tpage");  // the template's title
  ASSERT_TRUE(page.icon);
  EXPECT_EQ(page.icon->value, "⭐");
  const RowValues values = database::row_values(*state);
  EXPECT_EQ(values.values.at("n").as_i64(), 5);
  EXPECT_EQ(values.sets.at("ms"), (std::set<std::string>{"o1", "o2"}));
  EXPECT_EQ(rich_text::plain_text(values.texts.at("t")), "from the template");
  ASSERT_EQ(page.roots.size(), 2u);
  EXPECT_EQ(page.blocks.at(page.roots[0]).type, "h1");
  EXPECT_EQ(values.values.at("u").as_i64(), 100);  // its own number, after the template's 99
  EXPECT_FALSE(page.is_template);

  // The request still names tp1, so this shows that a title given by the caller wins over the
  // template's.
  from_tpl.title = "Own";
  EXPECT_EQ(repo->page_index().row(add("d", from_tpl))->title, "Own");
  // An unknown template makes a plain row without an error.
  ops::NewRow unknown;
  unknown.template_id = "nope";
  const std::string plain = add("d", unknown);
  EXPECT_EQ(repo->page_index().row(plain)->title, "");
  EXPECT_FALSE(repo->load_doc_state(plain)->value_at(Path{"prop", "n"}));

  // Without "after" last; with "after" right after that row.
  const std::vector<std::string> before = rows("d");
  EXPECT_EQ(before.back(), plain);
  ops::NewRow placed;
  placed.after = a;
  const std::string mid = add("d", placed);
  std::vector<std::string> now = rows("d");
  EXPECT_EQ(*(std::find(now.begin(), now.end(), a) + 1), mid);
  EXPECT_EQ(repo->page_index().row(mid)->space_id, repo->personal_space());
  EXPECT_EQ(ops::add_row(*repo, "", {}).error().message, "base de datos ");
}

// rel and back are twins: a relation stored in a row of d is also written into the row of e it
// points at. A refused add therefore has two documents to leave untouched, the new row's and e1's.
TEST_F(RowOpsTest, InitialValuesAreAllOrNothing) {
  make_db("d", {prop("n", "number"), prop("c", "checkbox"), prop("rel", "relation", json::Object().set("db", "e").set("twin", "back"))});
  make_db("e", {prop("back", "relation", json::Object().set("db", "d").set("twin", "rel"))});
  make_row("e1", "e");
  const std::int64_t outbox = count("SELECT COUNT(*) FROM outbox");
  const std::int64_t docs = count("SELECT COUNT(*) FROM doc");

  ops::NewRow bad;
  bad.title = "half";
  // The relation is valid and the unknown zz comes after it, so the refusal must also cover a
  // value that could have been written on its own.
  bad.values = {{"rel", CellValue::of_set(Kind::relation, {"e1"})}, {"zz", CellValue::of_number(1)}};
  auto refused = ops::add_row(*repo, "d", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "propiedad zz");
  // No row, no document, no outbox row, no back link: nothing of it is left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), outbox);
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc"), docs);
  EXPECT_EQ(count("SELECT COUNT(*) FROM page WHERE title = 'half'"), 0);
  EXPECT_TRUE(rows("d").empty());
  EXPECT_FALSE(repo->load_doc_state("e1")->value_at(Path{"prop", "back"}));
  // The computed cell is checked besides the stored value, since a relation cell can also be
  // completed from its twin side.
  auto e1 = db_row(*repo, *projection, "e1");
  ASSERT_TRUE(e1);
  for (const auto& [id, cell] : e1->values)
    if (id == "back") {
      EXPECT_TRUE(cell.items.empty());
    }

  ops::NewRow good;
  good.values = {{"n", CellValue::of_number(4)}, {"rel", CellValue::of_set(Kind::relation, {"e1"})}};
  const std::string id = add("d", good);
  EXPECT_EQ(number(id, "n"), 4);
  EXPECT_TRUE(repo->load_doc_state("e1")->value_at(Path{"prop", "back", id}));
}

// The last argument names the row to stand behind: nullopt means first, and the row's own id means
// last.
TEST_F(RowOpsTest, MoveRow) {
  make_db("d", {});
  const std::string only = add("d");
  ASSERT_TRUE(ops::move_row(*repo, only, std::nullopt));
  EXPECT_EQ(repo->page_index().row(only)->sort_key, "a0");
  const std::string b = add("d"), c = add("d");
  EXPECT_EQ(rows("d"), (std::vector<std::string>{only, b, c}));
  ASSERT_TRUE(ops::move_row(*repo, c, std::nullopt));
  EXPECT_EQ(rows("d"), (std::vector<std::string>{c, only, b}));
  // From the order c, only, b, placing c behind itself gives only, b, c.
  ASSERT_TRUE(ops::move_row(*repo, c, c));
  EXPECT_EQ(rows("d"), (std::vector<std::string>{only, b, c}));
  ASSERT_TRUE(ops::move_row(*repo, only, b));
  EXPECT_EQ(rows("d"), (std::vector<std::string>{b, only, c}));

  // A page directly in a space and the database page itself are not rows. Both moves are refused
  // with the id in the message, and the unchanged outbox count shows that nothing was queued.
  auto page = repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("plain"), std::nullopt,
                                std::nullopt, {});
  ASSERT_TRUE(page);
  const std::int64_t before = count("SELECT COUNT(*) FROM outbox");
  EXPECT_EQ(ops::move_row(*repo, *page, std::nullopt).error().message, "fila " + *page);
  EXPECT_EQ(ops::move_row(*repo, "d", std::nullopt).error().message, "fila d");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), before);
}

}  // namespace row_ops_test
}  // namespace plumwick::db
