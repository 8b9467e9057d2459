#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/database/rows.h"
#include "engine/database/tests/fixture.h"

namespace plumwick::db {
namespace rows_test {

using testing::prop;

const CellValue* cell(const DbRow& row, const std::string& id) {
  for (const auto& [pid, c] : row.values)
    if (pid == id) return &c;
  return nullptr;
}

std::string text(const DbRow& row, const std::string& id) {
  const CellValue* c = cell(row, id);
  if (!c) return "<none>";
  std::string out;
  for (const std::string& t : values::cell_texts(*c, nullptr, dates::utc_zone(), values::no_names(), values::no_names())) {
    if (!out.empty()) out += "|";
    out += t;
  }
  return out;
}

json::Value yes() { return json::Value(true); }

class RowsTest : public testing::DbFixture {
 protected:
  // x: numbers, unique ids, a twin relation to y, a rollup over it and a
  // formula; y: numbers and the twin side.
  void make_pair() {
    make_db("x", {prop("n", "number"), prop("uid", "unique_id", json::Object().set("prefix", "T")),
                  prop("rel", "relation", json::Object().set("db", "y").set("twin", "back")),
                  prop("roll", "rollup", json::Object().set("rel", "rel").set("prop", "m").set("fn", "sum")),
                  prop("f", "formula", json::Object().set("expr", "prop(\"n\") * 2")),
                  prop("made", "created_time"), prop("edited", "edited_by")});
    make_db("y", {prop("m", "number"), prop("back", "relation", json::Object().set("db", "x").set("twin", "rel"))});
    make_row("y2", "y", {{Path{"prop", "m"}, json::Value(5)}});
    make_row("x1", "x", {{Path{"prop", "n"}, json::Value(1)}, {Path{"prop", "uid"}, json::Value(3)},
                         {Path{"prop", "rel", "y2"}, yes()}});
    wall += 1000;
    make_row("x2", "x", {{Path{"prop", "n"}, json::Value(2)}, {Path{"prop", "uid"}, json::Value(3.9)}});
    wall += 1000;
    make_row("x3", "x");
    make_row("y1", "y", {{Path{"prop", "m"}, json::Value(10)}, {Path{"prop", "back", "x1"}, yes()}});
  }
};

TEST_F(RowsTest, DerivedCellsOfARow) {
  make_pair();
  (void)repo->take_dirty_dbs();
  const auto x1 = compute_row(*repo, *projection, "x", "x1");
  ASSERT_TRUE(x1);
  // The twin side completes the relation and marks the database dirty.
  EXPECT_EQ(cell(*x1, "rel")->items, (std::set<std::string>{"y1", "y2"}));
  EXPECT_TRUE(repo->dirty_dbs().contains("x"));
  EXPECT_EQ(text(*x1, "roll"), "15");
  EXPECT_EQ(text(*x1, "f"), "2");
  EXPECT_EQ(text(*x1, "uid"), "T-3");
  EXPECT_EQ(cell(*x1, "made")->time, 1'700'000'000'000);
  EXPECT_EQ(text(*x1, "title"), "x1");
  // A stored 3.9 counts as 3, already held: the later rows get 4 and 5.
  EXPECT_EQ(text(*compute_row(*repo, *projection, "x", "x2"), "uid"), "T-4");
  EXPECT_EQ(text(*compute_row(*repo, *projection, "x", "x3"), "uid"), "T-5");
  EXPECT_EQ(row_ids(*repo, *projection, "x"), (std::vector<std::string>{"x1", "x2", "x3"}));

  // A change of a related row reaches the rollup through the dependents.
  set("y2", Path{"prop", "m"}, json::Value(7));
  EXPECT_EQ(text(*compute_row(*repo, *projection, "x", "x1"), "roll"), "17");
  EXPECT_FALSE(compute_row(*repo, *projection, "x", "nobody"));
}

TEST_F(RowsTest, RollupCyclesEndAndDeepChainsStayOnTheStack) {
  make_db("c", {prop("n", "number"), prop("up", "relation", json::Object().set("db", "c")),
                prop("total", "rollup", json::Object().set("rel", "up").set("prop", "n").set("fn", "sum")),
                prop("deep", "rollup", json::Object().set("rel", "up").set("prop", "deep").set("fn", "count"))});
  make_row("a", "c", {{Path{"prop", "n"}, json::Value(1)}, {Path{"prop", "up", "b"}, yes()}});
  make_row("b", "c", {{Path{"prop", "n"}, json::Value(2)}, {Path{"prop", "up", "a"}, yes()}});
  const auto a = compute_row(*repo, *projection, "c", "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(text(*a, "total"), "2");
  EXPECT_TRUE(projection->cache().in_progress.empty());

  // A chain of rows, each pointing at the next, longer than the nesting
  // bound: the computation stops nesting instead of growing the stack.
  const int kChain = 300;
  for (int i = 0; i < kChain; ++i) {
    std::vector<std::pair<Path, json::Value>> values{{Path{"prop", "n"}, json::Value(1)}};
    if (i + 1 < kChain) values.emplace_back(Path{"prop", "up", "r" + std::to_string(i + 1)}, yes());
    make_row("r" + std::to_string(i), "c", values);
  }
  const auto head = compute_row(*repo, *projection, "c", "r0");
  ASSERT_TRUE(head);
  EXPECT_EQ(text(*head, "total"), "1");
  EXPECT_TRUE(projection->cache().in_progress.empty());
}

TEST_F(RowsTest, RowReadsAndOtherRowsProperties) {
  PropDef d1 = prop("d1", "number");
  d1.name = "dup";
  PropDef d2 = prop("d2", "text");
  d2.name = "dup";
  d2.k = "zz";
  make_db("y", {prop("m", "number"), d1, d2});
  make_db("x", {prop("n", "number"), prop("rel", "relation", json::Object().set("db", "y")),
                prop("g", "formula", json::Object().set("expr", "first(prop(\"rel\")).prop(\"m\")")),
                prop("h", "formula", json::Object().set("expr", "first(prop(\"rel\")).prop(\"M\")")),
                prop("dd", "formula", json::Object().set("expr", "first(prop(\"rel\")).prop(\"dup\")")),
                prop("self", "formula", json::Object().set("expr", "first(prop(\"rel\")).prop(\"n\")"))});
  make_row("y1", "y", {{Path{"prop", "m"}, json::Value(4)}, {Path{"prop", "d1"}, json::Value(9)}});
  make_row("x1", "x", {{Path{"prop", "n"}, json::Value(1)}, {Path{"prop", "rel", "y1"}, yes()}});
  make_row("x2", "x", {{Path{"prop", "n"}, json::Value(2)}, {Path{"prop", "rel", "x2"}, yes()}});

  const auto x1 = db_row(*repo, *projection, "x1");
  ASSERT_TRUE(x1);
  EXPECT_EQ(text(*x1, "g"), "4");
  EXPECT_EQ(text(*x1, "h"), "");    // names are compared exactly
  EXPECT_EQ(text(*x1, "dd"), "9");  // the first of two equal names in schema order
  EXPECT_TRUE(projection->cache().dependents["y1"].contains("x1"));
  // A row that reads itself (through a relation to itself) records no dependency on itself.
  EXPECT_EQ(text(*db_row(*repo, *projection, "x2"), "self"), "2");
  EXPECT_FALSE(projection->cache().dependents["x2"].contains("x2"));

  // A change of the read row reaches the reader; a read row in the trash gives
  // the empty value, while the row read itself is still answered.
  set("y1", Path{"prop", "m"}, json::Value(6));
  EXPECT_EQ(text(*db_row(*repo, *projection, "x1"), "g"), "6");
  set("y1", Path{"m", "trashed"}, json::Value(wall));
  EXPECT_EQ(text(*db_row(*repo, *projection, "x1"), "g"), "");
  ASSERT_TRUE(db_row(*repo, *projection, "y1"));
  EXPECT_EQ(text(*db_row(*repo, *projection, "y1"), "m"), "6");

  // Pages that are not rows of a database give nothing.
  EXPECT_FALSE(db_row(*repo, *projection, "x"));
  EXPECT_FALSE(db_row(*repo, *projection, "nobody"));
  auto child = repo->create_page(store::ParentRef::page("x1"), std::string("under a row"), std::nullopt,
                                 std::nullopt, {});
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_FALSE(db_row(*repo, *projection, *child));
}

TEST_F(RowsTest, ClockReadingRowsRefreshOncePerMinute) {
  make_db("c", {prop("t", "formula", json::Object().set("expr", "now()")), prop("n", "number")});
  make_row("r", "c");
  wall = 1'700'000'080'000;  // 40 s into a minute
  const std::string first = text(*db_row(*repo, *projection, "r"), "t");
  wall += 15'000;  // the same minute: the cached row
  EXPECT_EQ(text(*db_row(*repo, *projection, "r"), "t"), first);
  wall += 10'000;  // the next minute: computed again
  const std::string next = text(*db_row(*repo, *projection, "r"), "t");
  EXPECT_NE(next, first);
  wall += 1'000;
  EXPECT_EQ(text(*db_row(*repo, *projection, "r"), "t"), next);
}

}  // namespace rows_test
}  // namespace plumwick::db
