/*
 * Queries a small database through JSON requests and checks the rows, totals, groups and computed
 * cells that come back. `SetUp` stores one view and four rows, and `run` parses a request and
 * passes it to `db_query` with the fixture's repository and projection. Tests add properties and
 * rows to that base, so their expected counts include the three base rows that pass the view's
 * filter. The last tests cover text folding, formulas that read the clock, and the separate work
 * limits of a row and of a whole query.
 */
#include <gtest/gtest.h>

#include <string>

#include "crdt/sequence/rich_text_edit.h"
#include "engine/database/cell_ops.h"
#include "engine/database/query.h"
#include "engine/database/rows.h"
#include "engine/database/tests/fixture.h"

namespace plumwick::db::query {
namespace query_test {

using testing::prop;

// Puts a space after every id, the last one too, so expected strings end in a space; the order of
// the rows is part of the comparison.
std::string ids(const std::vector<DbRow>& rows) {
  std::string out;
  for (const DbRow& r : rows) out += r.id + " ";
  return out;
}

class QueryTest : public testing::DbFixture {
 protected:
  void SetUp() override {
    // The base opens the repository that all the writes below need, so it has to run first.
    DbFixture::SetUp();
    PropDef s = prop("s", "select");
    s.options = {SelectOption{"o1", "One", "default", "a"}, SelectOption{"o2", "Two", "default", "b"}};
    // The formulas cover a boolean result, an expression that does not parse, and a number under
    // the id "page".
    make_db("x", {prop("n", "number"), s, prop("f", "formula", json::Object().set("expr", "prop(\"n\") > 1")),
                  prop("bad", "formula", json::Object().set("expr", "1 +")),
                  prop("page", "formula", json::Object().set("expr", "prop(\"n\")"))});
    // The view sorts by n descending and keeps n >= 1.
    set("x", Path{"view", "v1", "sort"}, json::Value(json::Array{json::Value(json::Object().set("prop", "n").set("dir", "desc"))}));
    set("x", Path{"view", "v1", "filter"}, json::Value(json::Object().set("prop", "n").set("op", "ge").set("v", 1)));
    make_row("r1", "x", {{Path{"prop", "n"}, json::Value(1)}, {Path{"prop", "s"}, json::Value("o1")}}, "a1");
    make_row("r2", "x", {{Path{"prop", "n"}, json::Value(3)}, {Path{"prop", "s"}, json::Value("o2")}}, "a2");
    make_row("r3", "x", {{Path{"prop", "n"}, json::Value(2)}}, "a3");
    // With n = 0 this row fails the view's n >= 1, so it shows whether the view's filter was
    // applied.
    make_row("r0", "x", {{Path{"prop", "n"}, json::Value(0)}}, "a0");
  }
  // An error is recorded as a test failure and gives an empty result. A query can also succeed
  // with nothing inside, as for an unknown database, and that is passed on without a failure.
  std::optional<DbQueryResult> run(const char* request) {
    auto q = query_from_json(*json::parse(request));
    EXPECT_TRUE(q) << request;
    auto r = db_query(*repo, *projection, *q);
    EXPECT_TRUE(r) << request << ": " << r.error().message;
    return r ? std::move(*r) : std::nullopt;
  }
};

TEST_F(QueryTest, ViewAndRequestTogether) {
  auto r = run(R"({"db":"x"})");
  ASSERT_TRUE(r);
  // Descending n gives 3, 2, 1 for r2, r3 and r1, while r0 is filtered out.
  EXPECT_EQ(ids(r->rows), "r2 r3 r1 ");
  EXPECT_EQ(r->total, 3u);
  EXPECT_EQ(r->title, "x");
  // An empty sort list overrides the view's sorts; the filters add up.
  r = run(R"({"db":"x","view":"nope","sorts":[],"filter":{"prop":"n","op":"le","v":2}})");
  // The request's n <= 2 joins the view's n >= 1 and leaves r1 and r3, in the order of their sort
  // keys a1 and a3. The filter of v1 applies although the request names a view that does not
  // exist.
  EXPECT_EQ(ids(r->rows), "r1 r3 ");
  // Limit 0 keeps the total and the group counts.
  r = run(R"({"db":"x","limit":0,"group":{"prop":"s"}})");
  EXPECT_TRUE(r->rows.empty());
  EXPECT_EQ(r->total, 3u);
  ASSERT_TRUE(r->groups);
  // One group for r3, which has no value for s, and one for each option; the group without a value
  // comes first.
  ASSERT_EQ(r->groups->size(), 3u);
  EXPECT_EQ((*r->groups)[0].key, "__none");
  EXPECT_EQ((*r->groups)[1].count, 1u);
  EXPECT_TRUE((*r->groups)[1].rows.empty());
  // A float or negative limit is no limit; a search of blanks narrows nothing.
  EXPECT_EQ(run(R"({"db":"x","limit":2.0,"search":"  "})")->rows.size(), 3u);
  // "two" matches the name of option o2, not its stored id, so r2 is found.
  EXPECT_EQ(run(R"({"db":"x","limit":-1,"search":"two"})")->rows.size(), 1u);
  // A window with a float bound is ignored.
  EXPECT_EQ(run(R"({"db":"x","window":{"from":1.5,"to":2,"prop":"n"}})")->rows.size(), 3u);
  EXPECT_FALSE(run(R"({"db":"nothing"})"));
  EXPECT_FALSE(query_from_json(*json::parse(R"({"db":5})")));

  // Computed types and the errors of broken formulas.
  EXPECT_EQ(r->computed_types, (std::vector<std::pair<std::string, std::string>>{
                                   {"bad", "text"}, {"f", "checkbox"}, {"page", "number"}}));
  // `r` is still the result of the limit 0 query, so types and formula errors are reported even
  // when no rows are returned.
  ASSERT_EQ(r->formula_errors.size(), 1u);
  EXPECT_EQ(r->formula_errors[0].first, "bad");
  auto again = run(R"({"db":"x"})");
  ASSERT_TRUE(again);
  const CellValue* f = row_cell(again->rows[0], "f");
  ASSERT_TRUE(f);
  // The first row is r2, where n is 3, so n > 1 holds.
  EXPECT_TRUE(f->computed->boolean);
}

TEST_F(QueryTest, FiltersAndSearchFoldLettersAsTheMainSearchDoes) {
  set("x", Path{"schema", "t"}, json::Value(database::prop_to_json(prop("t", "text"))));
  const std::pair<const char*, const char*> texts[] = {
      {"s1", "Große Straße"}, {"s2", "Ærø Łódź þing Œuvre"}, {"s3", "東京都"}, {"s4", "서울"}};
  for (const auto& [id, text] : texts) {
    // n = 1 lets these rows pass the view's filter, which still applies to the requests below.
    make_row(id, "x", {{Path{"prop", "n"}, json::Value(1)}});
    ASSERT_TRUE(ops::set_value(*repo, id, "t", CellValue::of_text(rich_text::from_text(text))));
  }
  // Needles are folded like the text: "strasse" meets "Straße" because ß becomes ss, and "aero"
  // meets "Ærø". The Han needle matches in the middle of its text, so a match need not begin at
  // the start of a word.
  const std::pair<const char*, const char*> cases[] = {
      {"strasse", "s1 "}, {"GROSSE", "s1 "}, {"aero", "s2 "}, {"lodz", "s2 "}, {"thing", "s2 "},
      {"oeuvre", "s2 "},  {"京都", "s3 "},    {"서", "s4 "},
  };
  for (const auto& [needle, want] : cases) {
    // The needle is pasted into the JSON as it is, so a new case must not contain a quote or a
    // backslash.
    const std::string filter = R"({"db":"x","sorts":[],"filter":{"prop":"t","op":"contains","v":")" +
                               std::string(needle) + R"("}})";
    EXPECT_EQ(ids(run(filter.c_str())->rows), want) << needle;
    const std::string search = R"({"db":"x","sorts":[],"search":")" + std::string(needle) + R"("})";
    EXPECT_EQ(ids(run(search.c_str())->rows), want) << needle;
  }
  // Sorted by the same fold, Han and Hangul after the Latin letters.
  EXPECT_EQ(ids(run(R"({"db":"x","sorts":[{"prop":"t"}],"filter":{"prop":"t","op":"is_not_empty"}})")->rows),
            "s2 s1 s3 s4 ");
}

TEST_F(QueryTest, ClockFormulasFollowTheMinute) {
  set("x", Path{"schema", "now"},
      json::Value(database::prop_to_json(prop("now", "formula", json::Object().set("expr", "timestamp(now())")))));
  auto first = run(R"({"db":"x"})");
  const double at = row_cell(first->rows[0], "now")->computed->number;
  // The fixture's clock starts 20 seconds into a minute, so one more second stays inside it. A
  // different starting value could cross the boundary here.
  wall += 1000;  // same minute: the cached rows stay
  EXPECT_EQ(row_cell(run(R"({"db":"x"})")->rows[0], "now")->computed->number, at);
  // From second 21 a full minute more always lands in the next one, so the cell must be computed
  // again.
  wall += 60'000;
  EXPECT_GT(row_cell(run(R"({"db":"x"})")->rows[0], "now")->computed->number, at);
}

TEST_F(QueryTest, EveryRowPastItsLimitGetsTheLimitError) {
  set("x", Path{"schema", "heavy"},
      json::Value(database::prop_to_json(prop(
          "heavy", "formula",
          json::Object().set("expr", "map(split(repeat(\"a\", 1000)), map(split(repeat(\"a\", 1000)), 1))")))));
  // Fifteen rows, each past its own limit, stay within the query's.
  for (int i = 0; i < 15; ++i) make_row("h" + std::to_string(i), "x", {{Path{"prop", "n"}, json::Value(5)}});
  // The nested maps ask for 1000 times 1000 inner steps in each row, whatever its values are, so
  // the base rows fail as well.
  auto r = run(R"({"db":"x"})");
  ASSERT_TRUE(r);
  // Fifteen new rows and the three base rows that pass the filter. The query itself succeeds and
  // the errors stay in the cells.
  EXPECT_EQ(r->rows.size(), 18u);
  for (const DbRow& row : r->rows) EXPECT_EQ(row_cell(row, "heavy")->computed->error->code, "limit") << row.id;
}

TEST_F(QueryTest, EveryRowHasItsOwnWorkLimit) {
  // About 200,000 units a row: fifteen of them together spend more than
  // two rows' limits, and every row still gets its value, in every query.
  set("x", Path{"schema", "heavy"},
      json::Value(database::prop_to_json(prop(
          "heavy", "formula",
          json::Object().set("expr", "length(map(split(repeat(\"a\", 1000)), map(split(repeat(\"a\", 100)), 1)))")))));
  for (int i = 0; i < 15; ++i) make_row("h" + std::to_string(i), "x", {{Path{"prop", "n"}, json::Value(5)}});
  // Counts the rows whose cell holds the number 1000, the length of the outer list. A cell with an
  // error has another kind and is not counted.
  const auto values = [&](const DbQueryResult& r) {
    std::size_t right = 0;
    for (const DbRow& row : r.rows)
      if (const CellValue* c = row_cell(row, "heavy");
          c && c->computed->kind == formula::Value::Kind::number && c->computed->number == 1000)
        ++right;
    return right;
  };
  // Repeated so that later passes, which may find cells kept from earlier ones, must give the same
  // full set of values.
  for (int pass = 0; pass < 3; ++pass) {
    auto r = run(R"({"db":"x"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(values(*r), 18u) << pass;
  }
  // Filtering on the formula needs its value for a row before that row can be kept or dropped, and
  // a row that hit its limit would not count as a proper result.
  auto filtered = run(R"({"db":"x","filter":{"prop":"heavy","op":"is_not_empty"}})");
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->total, 18u);
  // Reads a single row outside any query, which must reach the same value.
  auto one = db_row(*repo, *projection, "h14");
  ASSERT_TRUE(one);
  EXPECT_EQ(row_cell(*one, "heavy")->computed->number, 1000);

  // A query whose rows spend more than its own limit together fails as a
  // whole, whether or not the rows were computed before.
  auto q = query_from_json(*json::parse(R"({"db":"x"})"));
  // Eighteen rows of about 200,000 units come to some 3.6 million, well over this limit, though
  // each row stays within its own.
  q->work_limit = 2'000'000;
  for (int pass = 0; pass < 2; ++pass) {
    auto refused = db_query(*repo, *projection, *q);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "query_limit");
    EXPECT_EQ(refused.error().message, "las fórmulas de la base de datos x superan el trabajo de una consulta");
    // The first pass could use cells kept from the queries above; clearing them makes the second
    // pass start without any, and it must be refused in the same way.
    projection->cache().drop_all_derived();
  }
}

}  // namespace query_test
}  // namespace plumwick::db::query
