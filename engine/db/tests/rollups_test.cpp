/*
 * Runs aggregations by name over small hand-built cell lists and compares the displayed result
 * with an expected string. The table drives the main loop: run passes each row's cells and target
 * property to compute in UTC, and show turns the value that comes back into text. Name lookups
 * that find nothing are passed throughout. What text cannot express, such as the sign of a zero,
 * is checked on the raw value after the table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/db/rollups.h"

namespace plumwick::db::rollups {
namespace rollups_test {

using V = formula::Value;
using K = CellValue::Kind;

const dates::Zone kUtc = dates::utc_zone();

// value_text gives "" for an empty value, an error and an empty text alike, so the empty kind gets
// a marker of its own before the comparison.
std::string show(const V& v) {
  if (v.kind == V::Kind::empty) return "<empty>";
  return values::value_text(v, kUtc, values::no_names());
}

V run(std::string_view name, const std::vector<CellValue>& inputs, const PropDef& target) {
  return compute(name, inputs, target, kUtc, values::no_names(), values::no_names());
}

PropDef prop(std::string type) {
  PropDef p;
  p.id = "t";
  p.type = std::move(type);
  return p;
}

// No time of day is set, so the long text of these dates ends with the year.
DateValue day(const char* start, std::optional<std::string> end = std::nullopt) {
  return DateValue{start, std::move(end), std::nullopt, std::nullopt, std::nullopt};
}

TEST(Rollups, EveryAggregationOverSmallTargets) {
  PropDef tags = prop("multi_select");
  tags.options = {SelectOption{"a", "Alpha", "default", "a"}, SelectOption{"b", "Beta", "default", "b"}};
  const std::vector<CellValue> multi = {CellValue::of_set(K::multi_select, {"a", "b"}),
                                        CellValue::of_set(K::multi_select, {}),
                                        CellValue::of_set(K::multi_select, {"b"})};
  const std::vector<CellValue> boxes = {CellValue::of_checkbox(true), CellValue::of_checkbox(false),
                                        CellValue::of_checkbox(false), CellValue::of_checkbox(false)};
  // The three results cover a true boolean, a text and an error. The error counts as empty, so
  // count_empty gives 1 and show lists just "true, x".
  const std::vector<CellValue> computed = {CellValue::of_computed(V::of_boolean(true)),
                                           CellValue::of_computed(V::of(V::Kind::text, "x")),
                                           CellValue::of_computed(V::of_error({}))};
  auto numbers = [](std::vector<double> xs) {
    std::vector<CellValue> out;
    for (double x : xs) out.push_back(CellValue::of_number(x));
    return out;
  };
  const std::vector<CellValue> texts = {CellValue::of_plain("a"), CellValue::of_plain("b")};
  const std::vector<CellValue> dates = {CellValue::of_date(day("2024-05-01")),
                                        CellValue::of_date(day("2024-04-30", "2024-06-01"))};
  // inputs is a pointer, so each list must be a named local that outlives the table.
  struct Case {
    const char* name;
    const std::vector<CellValue>* inputs;
    PropDef target;
    const char* want;
  };
  const auto n4132 = numbers({4, 1, 3, 2});
  const auto n513 = numbers({5, 1, 3});
  const std::vector<CellValue> none;
  // Names are matched exactly: "Sum" and "average" fall back to showing the values. An unchecked
  // box counts as empty, hence 3 for count_empty over the boxes. The median of 4, 1, 3, 2 is the
  // mean of the middle pair, (2 + 3) / 2 = 2.5. The latest date comes from the end of the second
  // range, not from a start.
  const Case cases[] = {
      {"show", &multi, tags, "Alpha, Beta, Beta"},
      {"show_unique", &multi, tags, "Alpha, Beta"},
      {"count", &multi, tags, "3"},
      {"count_values", &multi, tags, "3"},
      {"count_unique", &multi, tags, "2"},
      {"count_empty", &multi, tags, "1"},
      {"count_not_empty", &multi, tags, "2"},
      {"percent_not_empty", &multi, tags, "0.666666666666667"},
      {"percent_empty", &none, tags, "0"},
      {"Sum", &multi, tags, "Alpha, Beta, Beta"},
      {"average", &n4132, prop("number"), "4, 1, 3, 2"},
      {"checked", &boxes, prop("checkbox"), "1"},
      {"unchecked", &boxes, prop("checkbox"), "3"},
      {"count_empty", &boxes, prop("checkbox"), "3"},
      {"percent_checked", &boxes, prop("checkbox"), "0.25"},
      {"percent_unchecked", &boxes, prop("checkbox"), "0.75"},
      {"checked", &computed, prop("formula"), "1"},
      {"unchecked", &computed, prop("formula"), "0"},
      {"count_empty", &computed, prop("formula"), "1"},
      {"show", &computed, prop("formula"), "true, x"},
      {"sum", &texts, prop("url"), "0"},
      {"avg", &texts, prop("url"), "<empty>"},
      {"min", &texts, prop("url"), "<empty>"},
      {"range", &texts, prop("url"), "<empty>"},
      {"median", &texts, prop("url"), "<empty>"},
      {"sum", &n4132, prop("number"), "10"},
      {"avg", &n4132, prop("number"), "2.5"},
      {"min", &n4132, prop("number"), "1"},
      {"max", &n4132, prop("number"), "4"},
      {"range", &n4132, prop("number"), "3"},
      {"median", &n4132, prop("number"), "2.5"},
      {"median", &n513, prop("number"), "3"},
      {"earliest", &dates, prop("date"), "April 30, 2024"},
      {"latest", &dates, prop("date"), "June 1, 2024"},
      {"date_range", &dates, prop("date"), "April 30, 2024 \u2192 June 1, 2024"},
      {"earliest", &texts, prop("url"), "<empty>"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(run(c.name, *c.inputs, c.target)), c.want) << c.name;
  // The sum of no numbers is negative zero. format_number prints that as "0", so the table row
  // cannot see the sign.
  EXPECT_TRUE(std::signbit(run("sum", texts, prop("url")).number));
  // NaN is passed over by min and max unless every number is NaN.
  EXPECT_EQ(run("min", {CellValue::of_computed(V::of_number(std::nan(""))), CellValue::of_computed(V::of_number(2))},
                prop("formula"))
                .number,
            2);
  EXPECT_EQ(result_kind("count_unique"), ResultKind::number);
  EXPECT_EQ(result_kind("date_range"), ResultKind::date);
  // The trailing space makes this an unknown name, and unknown names have the show kind.
  EXPECT_EQ(result_kind("avg "), ResultKind::show);
}

}  // namespace rollups_test
}  // namespace plumwick::db::rollups
