/*
 * Pins down how cells and formula values become display text, comparison keys and typed cells.
 * Most tests walk a table of inputs and expected results, with the case's name or text printed on
 * failure. Display text and keys are tested apart because they follow different rules: text may
 * merge values that look alike, while keys carry the kind of value. The last tests cover reading a
 * stored number into a cell and the copy and equality behaviour of cells with optional contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/db/values.h"

namespace plumwick::db::values {
namespace values_test {

using formula::Value;

// The lookup result is dereferenced at once, so the name must be one that zone_named knows.
dates::Zone zone(const char* name) { return *dates::zone_named(name); }

// Whole numbers below 1e15 print exactly; everything else finite is rounded to fifteen significant
// digits. So 1234567890123456789 keeps 123456789012346 and is padded with four zeros, and
// 0.9999999999999999 rounds up to "1".
TEST(FormatNumber, IntegersBelowTheBoundaryAndFifteenDigitsAboveIt) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {42, "42"},
      {-7, "-7"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000"},
      {1e21, "1000000000000000000000"},
      {1234567890123456789.0, "1234567890123460000"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {-0.000123, "-0.000123"},
      {1.5e-7, "0.00000015"},
      {123.456, "123.456"},
      {0.9999999999999999, "1"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.want) << c.want;
}

TEST(CellTexts, EachKindDisplaysAsUsersSeeIt) {
  PropDef tags;
  tags.type = "multi_select";
  tags.options = {SelectOption{"a", "Alpha", "default", "a"}, SelectOption{"b", "Beta", "default", "b"}};
  // Only u1 has a name here, so u2 in the table shows the fallback to the raw id. The page lookup
  // does the same with p1 and p2.
  const NameLookup people = [](const std::string& id) -> std::optional<std::string> {
    if (id == "u1") return "Ana";
    return std::nullopt;
  };
  const NameLookup pages = [](const std::string& id) -> std::optional<std::string> {
    if (id == "p1") return "Plan";
    return std::nullopt;
  };
  // The start has a time and the end has none, so the expected text carries 09:30 before the arrow
  // and nothing after the end day.
  DateValue range{"2024-03-01", "2024-03-02", "09:30", std::nullopt, std::nullopt};
  // An empty want means the cell shows no text at all, which differs from a list with one empty
  // string. The multi-select case gives its ids out of order: known options come back in option
  // order and the unknown "zz" goes last under its own id. The largest timestamp lies outside the
  // supported days and falls back to midnight of the epoch.
  struct Case {
    const char* name;
    CellValue cell;
    std::vector<std::string> want;
  } cases[] = {
      {"text", CellValue::of_text({Run::text_run("ab"), Run::text_run("c", {{"b", json::Value(true)}})}), {"abc"}},
      {"empty text", CellValue::of_text({}), {}},
      {"number", CellValue::of_number(2.5), {"2.5"}},
      {"no number", CellValue::of_number(std::nullopt), {}},
      {"select", CellValue::of_select("b"), {"Beta"}},
      {"select of no option", CellValue::of_select("gone"), {"gone"}},
      {"multi", CellValue::of_set(CellValue::Kind::multi_select, {"b", "a", "zz"}), {"Alpha", "Beta", "zz"}},
      {"checked", CellValue::of_checkbox(true), {"Yes"}},
      {"unchecked", CellValue::of_checkbox(false), {"No"}},
      {"empty plain", CellValue::of_plain(""), {}},
      {"people", CellValue::of_set(CellValue::Kind::people, {"u1", "u2"}), {"Ana", "u2"}},
      {"relation", CellValue::of_set(CellValue::Kind::relation, {"p1", "p2"}), {"Plan", "p2"}},
      {"uid", CellValue::of_uid(7, "TASK"), {"TASK-7"}},
      {"uid empty prefix", CellValue::of_uid(7, ""), {"7"}},
      {"uid none", CellValue::of_uid(std::nullopt, "TASK"), {}},
      {"date", CellValue::of_date(range), {"2024-03-01 09:30 \u2192 2024-03-02"}},
      {"timestamp", CellValue::of_timestamp(1'700'000'000'000), {"2023-11-14 22:13:20"}},
      {"timestamp minute", CellValue::of_timestamp(60'000), {"1970-01-01 00:01"}},
      {"timestamp far", CellValue::of_timestamp(std::numeric_limits<std::int64_t>::max()), {"1970-01-01 00:00"}},
      {"user", CellValue::of_user("u1"), {"Ana"}},
      {"other", CellValue::of_other(json::Value(json::Array{json::Value(1), json::Value("x")})), {"[1,\"x\"]"}},
      {"computed bool", CellValue::of_computed(Value::of_boolean(true)), {"true"}},
  };
  // All cells get the same option list, though only the select kinds look at it.
  for (const auto& c : cases)
    EXPECT_EQ(cell_texts(c.cell, &tags.options, zone("UTC"), people, pages), c.want) << c.name;
  // Without an option list the ids stay in set order.
  EXPECT_EQ(cell_texts(CellValue::of_set(CellValue::Kind::multi_select, {"b", "a"}), nullptr, zone("UTC"), people,
                       pages),
            (std::vector<std::string>{"a", "b"}));
}

TEST(ValueTexts, ListsFlattenAndDatesUsePlainOrLongText) {
  DateValue d{"2024-03-01", std::nullopt, "09:30", std::nullopt, std::nullopt};
  // One nested list goes through both functions. value_texts drops the empty item and gives a flat
  // vector with plain dates, while value_text keeps the empty item's place, seen as "2, , x", and
  // writes the date in long form.
  const Value list = Value::of_list({Value::of_number(1),
                                     Value::of_list({Value::of_number(2), Value{}, Value::of(Value::Kind::text, "x")}),
                                     Value::of_date(d)});
  EXPECT_EQ(value_texts(list, zone("UTC"), no_names()),
            (std::vector<std::string>{"1", "2", "x", "2024-03-01 09:30"}));
  EXPECT_EQ(value_text(list, zone("UTC"), no_names()), "1, 2, , x, March 1, 2024 9:30 AM");
  EXPECT_EQ(value_text(Value::of_page("p", "Plan"), zone("UTC"), no_names()), "Plan");
  EXPECT_TRUE(value_texts(Value::of_error({}), zone("UTC"), no_names()).empty());
}

TEST(ValueText, NumbersAndValues) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {{42, "42"},         {-7, "-7"},       {-0.0, "0"},           {0.1, "0.1"},
               {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"},         {1e21, "1000000000000000000000"},
               {1.5e-7, "0.00000015"}, {999999999999999, "999999999999999"}, {1e15, "1000000000000000"},
               {2.5, "2.5"},       {-0.000123, "-0.000123"}, {1234567890123456789.0, "1234567890123460000"}};
  for (const auto& c : cases) EXPECT_EQ(format_number(c.x), c.want) << c.x;
  const Value list = Value::of_list(
      {Value::of_number(1), Value::of_list({Value::of_boolean(true), Value::of(Value::Kind::text, "x")}), Value{}});
  // The last item is empty but still gets its separator, so the text ends with a comma and a
  // space.
  EXPECT_EQ(value_text(list, zone("UTC")), "1, true, x, ");
  const NameLookup names = [](const std::string& id) -> std::optional<std::string> {
    if (id == "u1") return "Ana";
    return std::nullopt;
  };
  EXPECT_EQ(value_text(Value::of(Value::Kind::person, "u1"), zone("UTC"), names), "Ana");
  EXPECT_EQ(value_text(Value::of(Value::Kind::person, "u1"), zone("UTC")), "u1");
  EXPECT_EQ(value_key(Value::of_number(42), zone("UTC")), "number:42");
  EXPECT_EQ(value_key(Value{}, zone("UTC")), "empty:");
  // The key contains a NUL between the items, so the expected string is built with an explicit
  // length of 10; without it the literal would be cut at the NUL.
  EXPECT_EQ(value_key(Value::of_list({Value::of_page("p", "t"), Value::of(Value::Kind::person, "u1")}), zone("UTC")),
            std::string("l:p:p\0u:u1", 10));
}

TEST(ValueKey, KindsAndDatesKeyApart) {
  const dates::Zone utc = zone("UTC");
  EXPECT_EQ(value_key(Value::of_number(42), utc), "number:42");
  EXPECT_EQ(value_key(Value::of(Value::Kind::text, "abc"), utc), "text:abc");
  EXPECT_EQ(value_key(Value::of_boolean(true), utc), "boolean:true");
  EXPECT_EQ(value_key(Value{}, utc), "empty:");
  EXPECT_EQ(value_key(Value::of_error({}), utc), "any:");
  EXPECT_EQ(value_key(Value::of(Value::Kind::person, "u1"), utc), "u:u1");
  // The kind is part of each item's key, which keeps the number 1 and the text "1" apart.
  EXPECT_EQ(value_key(Value::of_list({Value::of_number(1), Value::of(Value::Kind::text, "1")}), utc),
            std::string("l:number:1\0text:1", 17));
  // One day after the epoch is 86400000 ms. Nothing follows the last colon because the date has no
  // end.
  EXPECT_EQ(value_key(Value::of_date({"1970-01-02", std::nullopt, std::nullopt, std::nullopt, std::nullopt}), utc),
            "d:86400000:");
  // The day in the value's own zone, not the caller's.
  EXPECT_EQ(value_key(Value::of_date({"1970-01-02", "1970-01-03", std::nullopt, std::nullopt, "Europe/Madrid"}), utc),
            "d:82800000:169200000");

  // Distinct values: the first occurrence wins; a date without an end keys
  // its end as its start, so it equals the range of one instant.
  std::set<std::string> seen;
  const DateValue at{"2024-01-01", std::nullopt, "10:00", std::nullopt, std::nullopt};
  const DateValue same{"2024-01-01", "2024-01-01", "10:00", std::nullopt, std::nullopt};
  auto out = distinct_values({Value::of(Value::Kind::person, "u1"), Value::of_number(1),
                              Value::of(Value::Kind::person, "u1"), Value::of(Value::Kind::text, "1"),
                              Value::of_date(at), Value::of_date(same)},
                             utc, seen);
  // Of six values, the second u1 and the one-instant range are repeats, which leaves four. Index 3
  // must be the date without an end, as it came first.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3], Value::of_date(at));
}

// Fractions are cut towards zero, so -2.5 gives -2 rather than -3. A number too large for 64 bits
// gives the largest integer, and a string of digits is not parsed.
TEST(ReadCell, UniqueNumbersTruncateAndSaturate) {
  PropDef p;
  p.id = "n";
  p.type = "unique_id";
  struct Case {
    json::Value stored;
    std::optional<std::int64_t> want;
  } cases[] = {{json::Value(7), 7},
               {json::Value(7.9), 7},
               {json::Value(-2.5), -2},
               {json::Value(1e30), std::numeric_limits<std::int64_t>::max()},
               {json::Value("7"), std::nullopt}};
  for (const auto& c : cases) {
    RowValues row;
    row.values["n"] = c.stored;
    EXPECT_EQ(read_cell(p, row, {}).uid, c.want) << json::to_text(c.stored);
  }
}

TEST(CellValue, BoxedMembersCopyDeeplyAndCompareByContents) {
  // A computed cell without a value equals one holding the empty value.
  EXPECT_EQ(CellValue::of(CellValue::Kind::computed), CellValue::of_computed({}));
  EXPECT_NE(CellValue::of_computed(formula::Value::of_number(1)), CellValue::of_computed({}));
  EXPECT_EQ(CellValue::of_date(std::nullopt), CellValue::of(CellValue::Kind::date));
  // A date that is present but blank is not the same as no date; likewise, on the next line, a
  // stored JSON null differs from nothing stored.
  EXPECT_NE(CellValue::of_date(DateValue{}), CellValue::of_date(std::nullopt));
  EXPECT_NE(CellValue::of_other(json::Value()), CellValue::of_other(std::nullopt));

  CellValue a = CellValue::of_computed(formula::Value::of_list({formula::Value::of_number(2)}));
  CellValue b = a;
  // Growing the copy's list must leave the source at one item. If the two cells shared the boxed
  // value, the size check below would fail.
  b.computed->list.push_back(formula::Value::of_number(3));
  EXPECT_EQ(a.computed->list.size(), 1u);
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(a, b);

  CellValue d = CellValue::of_date(DateValue{"2024-01-02", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  CellValue e = d;
  e.date->start = "2024-01-03";
  EXPECT_EQ(d.date->start, "2024-01-02");
  CellValue moved = std::move(e);
  EXPECT_EQ(moved.date->start, "2024-01-03");
  // Clearing the member directly must leave it testable as absent.
  moved.date = std::nullopt;
  EXPECT_FALSE(moved.date);
}

}  // namespace values_test
}  // namespace plumwick::db::values
