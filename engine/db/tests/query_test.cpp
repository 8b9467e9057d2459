/*
 * Checks the steps that turn stored rows into a database view: filtering, sorting, search, the
 * time window and grouping. The small builders at the top make properties, rows and cells, and the
 * tests hand them to the query functions along with a fixed time and zone, so relative dates give
 * the same answer on every run. Sorting and grouping work on pointers to rows, so the vector
 * behind them has to stay alive and unmoved while they are used. Property definitions reach
 * filters and sorting through a lookup that returns null for an unknown id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/db/query.h"

namespace plumwick::db::query {
namespace query_test {

using V = formula::Value;
using CK = CellValue::Kind;

// Madrid is at UTC+1 at kNow, which makes it 13:00 on the same Sunday. The filter cases count on
// that: "this_week" starts on Monday 4 March and "yesterday" is the 9th.
const dates::Zone kMadrid = *dates::zone_named("Europe/Madrid");
// Sunday 2024-03-10 12:00 UTC.
constexpr std::int64_t kNow = 1'710'072'000'000;

PropDef prop(std::string id, std::string type, std::vector<std::string> options = {}) {
  PropDef p;
  p.id = std::move(id);
  p.name = p.id;
  p.type = std::move(type);
  // The label differs from the id on purpose, so a test can tell which of the two was matched:
  // filters accept o1 and not "Name o1", while search looks at the label.
  for (const auto& o : options) p.options.push_back(SelectOption{o, "Name " + o, "default", o});
  return p;
}

// The rows' addresses, as the query hands rows around.
std::vector<const DbRow*> refs(const std::vector<DbRow>& rows) {
  std::vector<const DbRow*> out;
  for (const DbRow& r : rows) out.push_back(&r);
  return out;
}

// Rows share the key a0 unless told otherwise, which leaves their order to the id when nothing
// else separates them.
DbRow row(std::string id, std::vector<std::pair<std::string, CellValue>> cells, std::string key = "a0") {
  DbRow r;
  r.id = std::move(id);
  r.key = std::move(key);
  r.values = std::move(cells);
  return r;
}

// Leaves the times and the zone unset, so the value stands for whole days.
CellValue date_cell(const char* start, std::optional<std::string> end = std::nullopt) {
  return CellValue::of_date(DateValue{start, std::move(end), std::nullopt, std::nullopt, std::nullopt});
}

// The text must be valid JSON, because the result is dereferenced unchecked.
json::Value J(const char* text) { return *json::parse(text); }

TEST(Filters, OperatorsByPropertyType) {
  const PropDef num = prop("n", "number"), box = prop("c", "checkbox"), sel = prop("s", "select", {"o1", "o2"}),
                txt = prop("t", "text"), day = prop("d", "date"), f = prop("f", "formula");
  // A condition that cannot be evaluated keeps the row: a non-numeric operand for a number, an
  // unknown operator, or a malformed date such as 2024-3-01. A missing value is different: it
  // fails gt and a date test but meets ne. For the range of 1 to 5 March, "is" accepts a day
  // inside it, on_or_after 5 March passes through the end, and before and after go by the start,
  // so after 1 March fails.
  struct Case {
    const char* name;
    const PropDef* p;
    const char* op;
    // Null means the condition has no operand. For a checkbox, "is" then means "is true", so an
    // unchecked cell fails.
    const char* v;  // JSON, or null for none
    // No value here means the row has no such cell and a null pointer is passed, unlike
    // of_number(std::nullopt), which is a cell without a number. A checkbox without a cell counts
    // as unchecked.
    std::optional<CellValue> cell;
    bool want;
  } cases[] = {
      {"gt string digits", &num, "gt", "\"3\"", CellValue::of_number(5), true},
      {"gt not a number", &num, "gt", "\"x\"", CellValue::of_number(1), true},
      {"absent fails gt", &num, "gt", "3", CellValue::of_number(std::nullopt), false},
      {"absent meets ne", &num, "ne", "3", CellValue::of_number(std::nullopt), true},
      {"eq", &num, "eq", "5", CellValue::of_number(5), true},
      {"empty checkbox", &box, "is_empty", nullptr, CellValue::of_checkbox(false), true},
      {"checkbox is true", &box, "is", "true", CellValue::of_checkbox(true), true},
      {"checkbox is default", &box, "is", nullptr, CellValue::of_checkbox(false), false},
      {"checkbox without cell", &box, "is", "true", std::nullopt, false},
      {"checkbox other op", &box, "eq", "false", CellValue::of_checkbox(true), true},
      {"select by id", &sel, "is", "\"o1\"", CellValue::of_select("o1"), true},
      {"select by name", &sel, "is", "\"Name o1\"", CellValue::of_select("o1"), false},
      {"select by name not", &sel, "is_not", "\"Name o1\"", CellValue::of_select("o1"), true},
      {"text folded", &txt, "is", "\"ÉCOLE\"", CellValue::of_text({Run::text_run("ecole")}), true},
      {"contains empty", &txt, "contains", "\"\"", CellValue::of_text({Run::text_run("x")}), true},
      {"starts_with", &txt, "starts_with", "\"ab\"", CellValue::of_text({Run::text_run("abc")}), true},
      {"timestamp never empty", &txt, "is_not_empty", nullptr, CellValue::of_timestamp(0), true},
      {"formula gt numeric", &f, "gt", "3", CellValue::of_computed(V::of_number(5)), true},
      {"formula is textual", &f, "is", "3", CellValue::of_computed(V::of_number(3)), true},
      {"formula is text 3.0", &f, "is", "3.0", CellValue::of_computed(V::of_number(3)), false},
      {"range is", &day, "is", "{\"date\":\"2024-03-03\"}", date_cell("2024-03-01", "2024-03-05"), true},
      {"range on_or_after end", &day, "on_or_after", "{\"date\":\"2024-03-05\"}", date_cell("2024-03-01", "2024-03-05"), true},
      {"range on_or_before", &day, "on_or_before", "{\"date\":\"2024-03-01\"}", date_cell("2024-03-01", "2024-03-05"), true},
      {"range after", &day, "after", "{\"date\":\"2024-03-01\"}", date_cell("2024-03-01", "2024-03-05"), false},
      {"range before its start", &day, "before", "{\"date\":\"2024-03-01\"}", date_cell("2024-03-01", "2024-03-05"), false},
      {"range starts before", &day, "before", "{\"date\":\"2024-03-03\"}", date_cell("2024-03-01", "2024-03-05"), true},
      {"short date text", &day, "is", "{\"date\":\"2024-3-01\"}", date_cell("2020-01-01"), true},
      {"no date fails", &day, "is", "{\"date\":\"2024-03-01\"}", CellValue::of_date(std::nullopt), false},
      {"yesterday", &day, "is", "{\"rel\":\"yesterday\"}", date_cell("2024-03-09"), true},
      {"this_week monday", &day, "within", "\"this_week\"", date_cell("2024-03-04"), true},
      {"this_week before", &day, "within", "\"this_week\"", date_cell("2024-03-03"), false},
      {"past_month clamps", &day, "within", "\"past_month\"", date_cell("2024-02-10"), true},
      {"between", &day, "between", "{\"from\":{\"date\":\"2024-03-02\"},\"to\":{\"rel\":\"today\"}}",
       date_cell("2024-03-01", "2024-03-02"), true},
      {"unknown op", &day, "around", "{\"date\":\"2024-03-01\"}", date_cell("2020-01-01"), true},
  };
  for (const auto& c : cases) {
    const json::Value v = c.v ? J(c.v) : json::Value();
    EXPECT_EQ(filter_matches(c.op, c.v ? &v : nullptr, c.cell ? &*c.cell : nullptr, c.p, kNow, kMadrid), c.want)
        << c.name;
  }
  // A deleted property, and empty groups, keep every row.
  const DbRow r = row("r", {{"n", CellValue::of_number(1)}});
  // Null stands for a deleted property; a condition on one is ignored instead of hiding rows.
  const PropLookup props = [&](const std::string& id) { return id == "n" ? &num : nullptr; };
  ViewFilter deleted{ViewFilter::Kind::condition, {}, "gone", "is", J("1")};
  EXPECT_TRUE(eval_filter(&deleted, r, props, kNow, kMadrid));
  const ViewFilter all{ViewFilter::Kind::all, {}, "", "", std::nullopt};
  EXPECT_TRUE(eval_filter(&all, r, props, kNow, kMadrid));
  ViewFilter any{ViewFilter::Kind::any, {}, "", "", std::nullopt};
  EXPECT_TRUE(eval_filter(&any, r, props, kNow, kMadrid));
  // The row has 1, which is not above 3. With a child present, an "any" group needs a match, so
  // the pass for the empty group above is a case of its own.
  any.children = {ViewFilter{ViewFilter::Kind::condition, {}, "n", "gt", J("3")}};
  EXPECT_FALSE(eval_filter(&any, r, props, kNow, kMadrid));
}

TEST(Sorting, KeysAndTies) {
  const PropDef num = prop("n", "number"), sel = prop("s", "select", {"o1", "o2"}), f = prop("f", "formula");
  // The sort moves pointers into this vector, so it must outlive them and stay unchanged.
  const std::vector<DbRow> stored = {
      row("b", {{"n", CellValue::of_number(std::nullopt)}, {"s", CellValue::of_select("o2")}}, "a1"),
      row("a", {{"n", CellValue::of_number(3)}, {"s", CellValue::of_select("gone")}}, "a1"),
      row("c", {{"n", CellValue::of_number(7)}, {"s", CellValue::of_select("o1")}}, "a0"),
      row("d", {{"n", CellValue::of_number(3)}, {"s", CellValue::of_select("o2")}}, "a2"),
  };
  const PropLookup props = [&](const std::string& id) -> const PropDef* {
    return id == "n" ? &num : id == "s" ? &sel : nullptr;
  };
  std::vector<const DbRow*> rows = refs(stored);
  auto ids = [](const std::vector<const DbRow*>& rs) {
    std::string out;
    for (const DbRow* r : rs) out += r->id;
    return out;
  };
  // The sort on "gone" finds no property and is skipped. Descending by n then gives c with 7, a
  // and d tied on 3 and settled by key a1 before a2, and b without a number.
  sort_rows(rows, {ViewSort{"gone", false}, ViewSort{"n", true}}, props, kMadrid);
  EXPECT_EQ(ids(rows), "cadb");  // absent last even descending; ties by key
  sort_rows(rows, {ViewSort{"n", false}}, props, kMadrid);
  EXPECT_EQ(ids(rows), "adcb");
  // A select sorts by the position of its option, not by its label: o1 is 0 and o2 is 1. Rows b
  // and d tie on o2, and b goes first with key a1 before a2.
  sort_rows(rows, {ViewSort{"s", false}}, props, kMadrid);
  EXPECT_EQ(ids(rows), "acbd");  // -1 for an unknown option first
  // Without sorts the key decides, then the id: a and b both have a1, and a comes first although b
  // is stored before it.
  sort_rows(rows, {}, props, kMadrid);
  EXPECT_EQ(ids(rows), "cabd");

  // Mixed and NaN computed keys still sort without breaking the order.
  std::vector<DbRow> mixed;
  for (int i = 0; i < 40; ++i) {
    // NaN compares false with every number, so a plain less-than would make it equal to all of
    // them and break the strict weak ordering a standard sort requires, which is undefined
    // behaviour. Every third row holds NaN, the others a number or text.
    V v = i % 3 == 0 ? V::of_number(std::nan("")) : i % 3 == 1 ? V::of_number(i) : V::of(V::Kind::text, "t");
    mixed.push_back(row("m" + std::to_string(100 + i), {{"f", CellValue::of_computed(v)}}));
  }
  const PropLookup fprops = [&](const std::string& id) { return id == "f" ? &f : nullptr; };
  std::vector<const DbRow*> mixed_refs = refs(mixed);
  sort_rows(mixed_refs, {ViewSort{"f", false}}, fprops, kMadrid);
  EXPECT_EQ(mixed_refs.size(), 40u);
  // A number against text is compared as text, where "2" comes after "1"; as numbers the result
  // would be the opposite.
  EXPECT_EQ(compare_keys(SortKey{2.0}, SortKey{std::string("10")}), 1);  // "2.0" after "10"
}

TEST(SearchAndWindow, TextCellsAndOverlaps) {
  const std::vector<PropDef> props = {prop("t", "title"), prop("s", "select", {"o1"}), prop("n", "number")};
  const DbRow r = row("r", {{"t", CellValue::of_text({Run::text_run("Plan")})},
                            {"s", CellValue::of_select("o1")},
                            {"n", CellValue::of_number(4242)}});
  // Matches inside the option label "Name o1". The query is also trimmed and folded, so " PLÁN "
  // finds "Plan", and a blank one matches every row. Number cells are not searched.
  EXPECT_TRUE(matches_search(r, props, "me o"));
  EXPECT_TRUE(matches_search(r, props, "  PLÁN "));
  EXPECT_TRUE(matches_search(r, props, " \u3000 "));
  EXPECT_FALSE(matches_search(r, props, "4242"));

  const dates::Zone utc = dates::utc_zone();
  // Midnight UTC on 1 June and 1 July 2024. The window includes its start and excludes its end, so
  // a timestamp equal to july is out, as is one a millisecond before june.
  const std::int64_t june = 1'717'200'000'000, july = 1'719'792'000'000;
  const QueryWindow w{june, july, "d", std::nullopt};
  // Starts before the window but runs into it, and an overlap is enough.
  EXPECT_TRUE(in_window(row("a", {{"d", date_cell("2024-05-31", "2024-06-02")}}), w, utc));
  EXPECT_FALSE(in_window(row("b", {{"d", CellValue::of_timestamp(june - 1)}}), w, utc));
  EXPECT_FALSE(in_window(row("c", {{"d", CellValue::of_timestamp(july)}}), w, utc));
  const QueryWindow with_end{june, july, "d", std::string("e")};
  // The end comes from the second property: from 1 May to the first instant of June, which still
  // touches the window.
  EXPECT_TRUE(in_window(row("d", {{"d", date_cell("2024-05-01")}, {"e", CellValue::of_timestamp(june)}}), with_end, utc));
  // An empty end property does not leave the item open-ended; it stays on 1 May, outside the
  // window.
  EXPECT_FALSE(in_window(row("e", {{"d", date_cell("2024-05-01")}, {"e", CellValue::of_date(std::nullopt)}}), with_end, utc));
}

TEST(Grouping, KeysOrderAndLimits) {
  const PropDef sel = prop("s", "select", {"A", "B", "C"});
  std::vector<DbRow> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(row("b" + std::to_string(i), {{"s", CellValue::of_select("B")}}));
  rows.push_back(row("none", {{"s", CellValue::of_select(std::nullopt)}}));
  ViewGroup g;
  g.prop = "s";
  // Prints each group as key(count,rows). The two numbers differ when a limit applies: B has 12
  // rows, of which 5 are handed out.
  auto keys = [](const std::vector<DbGroup>& gs) {
    std::string out;
    for (const auto& x : gs) out += x.key + "(" + std::to_string(x.count) + "," + std::to_string(x.rows.size()) + ") ";
    return out;
  };
  const LabelContext labels{"me", "Ana"};
  // Options without rows still get a group, in the order of the property, and rows without a value
  // are gathered in __none ahead of them.
  EXPECT_EQ(keys(group_rows(refs(rows), g, sel, 5, kMadrid, labels)), "__none(1,1) A(0,0) B(12,5) C(0,0) ");
  g.hide_empty = true;
  g.sort = "desc";
  // Listed groups come first and the rest follow. C is listed but empty and therefore hidden, and
  // "nowhere" matches no option and creates nothing, which leaves B and then __none.
  g.order = {"C", "B", "nowhere"};
  EXPECT_EQ(keys(group_rows(refs(rows), g, sel, std::nullopt, kMadrid, labels)), "B(12,12) __none(1,1) ");

  const PropDef box = prop("c", "checkbox");
  ViewGroup gc;
  gc.prop = "c";
  // A checkbox has two possible values, so both groups appear even without rows.
  EXPECT_EQ(keys(group_rows({}, gc, box, std::nullopt, kMadrid, labels)), "false(0,0) true(0,0) ");

  const PropDef day = prop("d", "date");
  ViewGroup gd;
  gd.prop = "d";
  gd.by = "week";
  // The row is a temporary that dies with this statement, so the checks below read the key and not
  // the rows of the group.
  const auto weeks = group_rows(refs({row("x", {{"d", date_cell("2021-01-01")}})}), gd, day, std::nullopt, kMadrid, labels);
  ASSERT_EQ(weeks.size(), 1u);
  // 1 January 2021 is a Friday, and its ISO week belongs to the year that holds the week's
  // Thursday, 31 December 2020.
  EXPECT_EQ(weeks[0].key, "2020-W53");
  gd.by.reset();
  // 20:00 in New York on 31 January is 02:00 in Madrid on 1 February. Without a unit the groups
  // are months, taken in the viewing zone, hence February.
  DateValue evening{"2024-01-31", std::nullopt, "20:00", std::nullopt, "America/New_York"};
  EXPECT_EQ(group_rows(refs({row("y", {{"d", CellValue::of_date(evening)}})}), gd, day, std::nullopt, kMadrid, labels)[0].key,
            "2024-02");

  const PropDef person = prop("p", "created_by");
  ViewGroup gp;
  gp.prop = "p";
  const auto people = group_rows(refs({row("u", {{"p", CellValue::of_user("me")}}), row("v", {{"p", CellValue::of_user("zed")}})}),
                                 gp, person, std::nullopt, kMadrid, labels);
  ASSERT_EQ(people.size(), 2u);
  // The label context knows the name of "me" alone; any other user is labelled with the bare id.
  EXPECT_EQ(people[0].label, "Ana");
  EXPECT_EQ(people[1].label, "zed");
}

}  // namespace query_test
}  // namespace plumwick::db::query
