#include <gtest/gtest.h>

#include <string>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/database/cell_ops.h"
#include "engine/database/rows.h"
#include "engine/database/tests/fixture.h"

namespace plumwick::db {
namespace cell_ops_test {

using testing::prop;
using Kind = CellValue::Kind;

json::Value yes() { return json::Value(true); }

CellValue rel(std::set<std::string> items) { return CellValue::of_set(Kind::relation, std::move(items)); }
CellValue text_value(const std::string& s) { return CellValue::of_text(rich_text::from_text(s)); }

class CellOpsTest : public testing::DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    make_db("d", {prop("n", "number"), prop("t", "text"), prop("f", "formula", json::Object().set("expr", "1")),
                  prop("u", "unique_id"), prop("made", "created_time"),
                  prop("rel", "relation", json::Object().set("db", "e").set("twin", "back")),
                  prop("one", "relation", json::Object().set("db", "e"))});
    make_db("e", {prop("back", "relation", json::Object().set("db", "d").set("twin", "rel"))});
    make_db("other", {prop("back", "relation")});
    make_row("r1", "d");
    for (const char* id : {"e1", "e2", "e3", "e4"}) make_row(id, "e");
    make_row("o1", "other");
  }
  std::int64_t outbox(const std::string& doc) {
    return count("SELECT COUNT(*) FROM outbox WHERE doc_id = '" + doc + "'");
  }
  // The stored twin items of a row of "e" (or "other").
  std::set<std::string> back(const std::string& row) {
    return database::row_values(const_cast<DocState&>(*repo->load_doc_state(row))).sets["back"];
  }
  std::set<std::string> stored_rel(const std::string& row = "r1") {
    return database::row_values(const_cast<DocState&>(*repo->load_doc_state(row))).sets["rel"];
  }
  std::string message(Result<void> r) { return r ? "ok" : r.error().message; }
};

TEST_F(CellOpsTest, RefusalsComeBeforeAnyWrite) {
  auto page = repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("plain"), std::nullopt,
                                std::nullopt, {});
  ASSERT_TRUE(page);
  const struct Case {
    std::string row, prop;
    CellValue value;
    std::string want;
  } cases[] = {
      {"r1", "n", CellValue::of_number(3), "ok"},
      {"r1", "t", CellValue::of_number(3), "texto"},
      {"r1", "n", text_value("3"), "valor no válido para la propiedad n (number)"},
      {"r1", "f", CellValue::of_number(3), "la propiedad formula no se edita"},
      {"r1", "u", CellValue::of_number(3), "la propiedad unique_id no se edita"},
      {"r1", "made", CellValue::of_number(3), "la propiedad created_time no se edita"},
      {"r1", "zz", CellValue::of_number(3), "propiedad zz"},
      {*page, "n", CellValue::of_number(3), "fila " + *page},
      {"d", "n", CellValue::of_number(3), "fila d"},
      {"nobody", "n", CellValue::of_number(3), "fila nobody"},
  };
  for (const Case& c : cases) {
    const std::int64_t before = outbox(c.row);
    EXPECT_EQ(message(ops::set_value(*repo, c.row, c.prop, c.value)), c.want) << c.prop;
    if (c.want != "ok") {
      EXPECT_EQ(outbox(c.row), before) << c.want;
    }
  }
  EXPECT_EQ(repo->load_doc_state("r1")->value_at(Path{"prop", "n"})->as_i64(), 3);
}

TEST_F(CellOpsTest, TextCellsAndTitle) {
  // The title with the text it has records nothing.
  std::int64_t before = outbox("r1");
  ASSERT_TRUE(ops::set_value(*repo, "r1", "title", text_value("r1")));
  EXPECT_EQ(outbox("r1"), before);
  ASSERT_TRUE(ops::set_value(*repo, "r1", "title", text_value("Renamed")));
  EXPECT_EQ(repo->page_index().row("r1")->title, "Renamed");

  // A text cell the row never had is inserted, then replaced whole.
  ASSERT_TRUE(ops::set_value(*repo, "r1", "t", text_value("first")));
  RichText marked{Run::text_run("bold", MarkMap{{"b", json::Value(true)}}), Run::text_run(" plain")};
  ASSERT_TRUE(ops::set_value(*repo, "r1", "t", CellValue::of_text(marked)));
  auto* state = const_cast<DocState*>(repo->load_doc_state("r1"));
  EXPECT_EQ(rich_text::normalize(database::row_values(*state).texts["t"]), rich_text::normalize(marked));
  before = outbox("r1");
  ASSERT_TRUE(ops::set_value(*repo, "r1", "t", CellValue::of_text(marked)));
  EXPECT_EQ(outbox("r1"), before);
}

TEST_F(CellOpsTest, TwinRelationsFollow) {
  ASSERT_TRUE(ops::set_value(*repo, "r1", "rel", rel({"e1", "e2"})));
  EXPECT_EQ(back("e1"), std::set<std::string>{"r1"});
  EXPECT_EQ(back("e2"), std::set<std::string>{"r1"});

  // Old {e1, e2}, new {e2, e3}: e1 loses the item, e3 gains it, e2 is not touched.
  const std::int64_t e2 = outbox("e2");
  ASSERT_TRUE(ops::set_value(*repo, "r1", "rel", rel({"e2", "e3"})));
  EXPECT_EQ(back("e1"), std::set<std::string>{});
  EXPECT_EQ(back("e3"), std::set<std::string>{"r1"});
  EXPECT_EQ(outbox("e2"), e2);
  EXPECT_EQ(stored_rel(), (std::set<std::string>{"e2", "e3"}));

  // An equal value touches no other row; a one-way relation writes the row only.
  const std::int64_t e3 = outbox("e3");
  ASSERT_TRUE(ops::set_value(*repo, "r1", "rel", rel({"e2", "e3"})));
  ASSERT_TRUE(ops::set_value(*repo, "r1", "one", rel({"e3", "e4"})));
  EXPECT_EQ(outbox("e3"), e3);
  EXPECT_EQ(back("e4"), std::set<std::string>{});

  // Ids that are no row of the twin database get no back link: a row of
  // another database, a page outside any database, an unknown id.
  ASSERT_TRUE(ops::set_value(*repo, "r1", "rel", rel({"e2", "e3", "o1", "d", "gone"})));
  EXPECT_EQ(back("o1"), std::set<std::string>{});
  EXPECT_FALSE(repo->load_doc_state("d")->value_at(Path{"prop", "back", "r1"}));
  EXPECT_EQ(stored_rel(), (std::set<std::string>{"d", "e2", "e3", "gone", "o1"}));
}

TEST_F(CellOpsTest, AFailedTwinWriteLeavesNothingWritten) {
  ASSERT_TRUE(ops::set_value(*repo, "r1", "rel", rel({"e1"})));
  set("e4", Path{"m", "locked"}, yes());  // the user may no longer change e4
  const std::int64_t r1 = outbox("r1"), e1 = outbox("e1");
  EXPECT_EQ(message(ops::set_value(*repo, "r1", "rel", rel({"e4"}))), "página de solo lectura");
  EXPECT_EQ(outbox("r1"), r1);
  EXPECT_EQ(outbox("e1"), e1);
  EXPECT_EQ(stored_rel(), std::set<std::string>{"e1"});
  EXPECT_EQ(back("e1"), std::set<std::string>{"r1"});
  // The engine reads the stored state again, not the rolled-back one.
  auto row = db_row(*repo, *projection, "r1");
  ASSERT_TRUE(row);
  for (const auto& [id, cell] : row->values)
    if (id == "rel") {
      EXPECT_EQ(cell.items, std::set<std::string>{"e1"});
    }
  // A later change starts from that stored state.
  ASSERT_TRUE(ops::set_value(*repo, "r1", "rel", rel({"e2"})));
  EXPECT_EQ(back("e2"), std::set<std::string>{"r1"});
  EXPECT_EQ(back("e1"), std::set<std::string>{});
}

}  // namespace cell_ops_test
}  // namespace plumwick::db
