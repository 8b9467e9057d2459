#include <gtest/gtest.h>

#include <string>

#include "engine/database/query.h"
#include "engine/database/rows.h"
#include "engine/database/tests/fixture.h"

namespace plumwick::db::query {
namespace query_test {

using testing::prop;

std::string ids(const std::vector<DbRow>& rows) {
  std::string out;
  for (const DbRow& r : rows) out += r.id + " ";
  return out;
}

class QueryTest : public testing::DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    PropDef s = prop("s", "select");
    s.options = {SelectOption{"o1", "One", "default", "a"}, SelectOption{"o2", "Two", "default", "b"}};
    make_db("x", {prop("n", "number"), s, prop("f", "formula", json::Object().set("expr", "prop(\"n\") > 1")),
                  prop("bad", "formula", json::Object().set("expr", "1 +")),
                  prop("page", "formula", json::Object().set("expr", "prop(\"n\")"))});
    // The view sorts by n descending and keeps n >= 1.
    set("x", Path{"view", "v1", "sort"}, json::Value(json::Array{json::Value(json::Object().set("prop", "n").set("dir", "desc"))}));
    set("x", Path{"view", "v1", "filter"}, json::Value(json::Object().set("prop", "n").set("op", "ge").set("v", 1)));
    make_row("r1", "x", {{Path{"prop", "n"}, json::Value(1)}, {Path{"prop", "s"}, json::Value("o1")}}, "a1");
    make_row("r2", "x", {{Path{"prop", "n"}, json::Value(3)}, {Path{"prop", "s"}, json::Value("o2")}}, "a2");
    make_row("r3", "x", {{Path{"prop", "n"}, json::Value(2)}}, "a3");
    make_row("r0", "x", {{Path{"prop", "n"}, json::Value(0)}}, "a0");
  }
  std::optional<DbQueryResult> run(const char* request) {
    auto q = query_from_json(*json::parse(request));
    EXPECT_TRUE(q) << request;
    return db_query(*repo, *projection, *q);
  }
};

TEST_F(QueryTest, ViewAndRequestTogether) {
  auto r = run(R"({"db":"x"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(r->rows), "r2 r3 r1 ");
  EXPECT_EQ(r->total, 3u);
  EXPECT_EQ(r->title, "x");
  // An empty sort list overrides the view's sorts; the filters add up.
  r = run(R"({"db":"x","view":"nope","sorts":[],"filter":{"prop":"n","op":"le","v":2}})");
  EXPECT_EQ(ids(r->rows), "r1 r3 ");
  // Limit 0 keeps the total and the group counts.
  r = run(R"({"db":"x","limit":0,"group":{"prop":"s"}})");
  EXPECT_TRUE(r->rows.empty());
  EXPECT_EQ(r->total, 3u);
  ASSERT_TRUE(r->groups);
  ASSERT_EQ(r->groups->size(), 3u);
  EXPECT_EQ((*r->groups)[0].key, "__none");
  EXPECT_EQ((*r->groups)[1].count, 1u);
  EXPECT_TRUE((*r->groups)[1].rows.empty());
  // A float or negative limit is no limit; a search of blanks narrows nothing.
  EXPECT_EQ(run(R"({"db":"x","limit":2.0,"search":"  "})")->rows.size(), 3u);
  EXPECT_EQ(run(R"({"db":"x","limit":-1,"search":"two"})")->rows.size(), 1u);
  // A window with a float bound is ignored.
  EXPECT_EQ(run(R"({"db":"x","window":{"from":1.5,"to":2,"prop":"n"}})")->rows.size(), 3u);
  EXPECT_FALSE(run(R"({"db":"nothing"})"));
  EXPECT_FALSE(query_from_json(*json::parse(R"({"db":5})")));

  // Computed types and the errors of broken formulas.
  EXPECT_EQ(r->computed_types, (std::vector<std::pair<std::string, std::string>>{
                                   {"bad", "text"}, {"f", "checkbox"}, {"page", "number"}}));
  ASSERT_EQ(r->formula_errors.size(), 1u);
  EXPECT_EQ(r->formula_errors[0].first, "bad");
  auto again = run(R"({"db":"x"})");
  ASSERT_TRUE(again);
  const CellValue* f = row_cell(again->rows[0], "f");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->computed->boolean);
}

TEST_F(QueryTest, ClockFormulasFollowTheMinute) {
  set("x", Path{"schema", "now"},
      json::Value(database::prop_to_json(prop("now", "formula", json::Object().set("expr", "timestamp(now())")))));
  auto first = run(R"({"db":"x"})");
  const double at = row_cell(first->rows[0], "now")->computed->number;
  wall += 1000;  // same minute: the cached rows stay
  EXPECT_EQ(row_cell(run(R"({"db":"x"})")->rows[0], "now")->computed->number, at);
  wall += 60'000;
  EXPECT_GT(row_cell(run(R"({"db":"x"})")->rows[0], "now")->computed->number, at);
}

TEST_F(QueryTest, OneBudgetForTheWholeQuery) {
  set("x", Path{"schema", "heavy"},
      json::Value(database::prop_to_json(prop(
          "heavy", "formula",
          json::Object().set("expr", "map(split(repeat(\"a\", 1000)), map(split(repeat(\"a\", 1000)), 1))")))));
  for (int i = 0; i < 40; ++i) make_row("h" + std::to_string(i), "x", {{Path{"prop", "n"}, json::Value(5)}});
  auto r = run(R"({"db":"x"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows.size(), 43u);
  for (const DbRow& row : r->rows) EXPECT_EQ(row_cell(row, "heavy")->computed->error->code, "limit") << row.id;
  // The budget ran out: the rows after it were never evaluated.
  EXPECT_FALSE(projection->cache().work_left);
}

}  // namespace query_test
}  // namespace plumwick::db::query
