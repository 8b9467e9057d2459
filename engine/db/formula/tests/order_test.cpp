/*
 * Pins three separate relations on values: equality, emptiness and ordering. They do not agree
 * with each other by design of the tables: 0 and false count as empty but do not equal the empty
 * value. Sorting is checked for order, for stability and for keeping its elements when NaN is
 * present.
 */
#include "engine/db/formula/order.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plumwick::formula {
namespace order_test {

using K = Value::Kind;

Value num(double n) { return Value::of_number(n); }
Value txt(std::string s) { return Value::of(K::text, std::move(s)); }
Value lst(std::vector<Value> v) { return Value::of_list(std::move(v)); }
Value day(std::string start, std::optional<std::string> time = std::nullopt) {
  DateValue d;
  d.start = std::move(start);
  d.time = std::move(time);
  return Value::of_date(d);
}

TEST(ValueEquality, Table) {
  // The range starts on the same day as the plain date it is compared with, so the end date alone
  // makes them unequal.
  Value ranged = day("2024-05-01");
  ranged.date->end = "2024-05-02";
  struct Case {
    Value a, b;
    bool want;
  } cases[] = {
      {Value{}, Value{}, true},
      {Value{}, txt(""), true},
      {Value{}, lst({}), true},
      {Value{}, num(0), false},
      {Value{}, Value::of_boolean(false), false},
      {num(1), txt("1"), false},
      {num(0), num(-0.0), true},
      {num(NAN), num(NAN), false},
      {txt("abc"), txt("ABC"), false},
      {day("2024-05-01"), day("2024-05-01", "00:00"), true},
      {day("2024-05-01"), ranged, false},
      {Value::of_page("p1", "A"), Value::of_page("p1", "B"), true},
      {Value::of(K::person, "u1"), Value::of_page("u1", ""), false},
      {lst({num(1), txt("")}), lst({num(1), Value{}}), true},
      {lst({num(1)}), lst({num(1), num(2)}), false},
  };
  for (const auto& c : cases) {
    // Each pair is tested both ways round, so a rule that handles an empty value or a missing time
    // on one side alone would fail.
    EXPECT_EQ(values_equal(c.a, c.b, "UTC"), c.want);
    EXPECT_EQ(values_equal(c.b, c.a, "UTC"), c.want);
  }
}

TEST(ValueEmptiness, Table) {
  EXPECT_TRUE(value_is_empty(Value{}));
  EXPECT_TRUE(value_is_empty(num(0)));
  EXPECT_TRUE(value_is_empty(num(-0.0)));
  EXPECT_FALSE(value_is_empty(num(NAN)));
  EXPECT_TRUE(value_is_empty(txt("")));
  EXPECT_FALSE(value_is_empty(txt(" ")));
  EXPECT_TRUE(value_is_empty(lst({})));
  // Emptiness of a list depends on its length, not its items, so one empty item makes it
  // non-empty.
  EXPECT_FALSE(value_is_empty(lst({Value{}})));
  EXPECT_TRUE(value_is_empty(Value::of_boolean(false)));
  EXPECT_FALSE(value_is_empty(day("2024-01-01")));
  EXPECT_FALSE(value_is_empty(Value::of_error({"limit", {}, -1, -1})));
}

TEST(ValueOrder, MixedListsSortByKindThenEmptyLast) {
  const std::vector<Value> in{txt("b"), num(2), Value{}, txt("a"), Value::of_boolean(true), num(1)};
  const std::vector<Value> want{num(1), num(2), txt("a"), txt("b"), Value::of_boolean(true), Value{}};
  EXPECT_EQ(sort_values(in, "UTC"), want);
  // Lists order by display text and keep their order when those are equal.
  const Value l1 = lst({num(1), num(2)}), l2 = lst({txt("1, 2")}), l0 = lst({num(0)});
  // Both l1 and l2 display as 1, 2 although one holds two numbers and the other a text, so they
  // tie and stay in input order; l0 displays as 0 and moves to the front.
  EXPECT_EQ(sort_values({l1, l0, l2}, "UTC"), (std::vector<Value>{l0, l1, l2}));
  // Pages by title, then id; dates by their starts.
  EXPECT_TRUE(compare_values(Value::of_page("b", "T"), Value::of_page("a", "U"), "UTC") < 0);
  EXPECT_TRUE(compare_values(Value::of_page("a", "T"), Value::of_page("b", "T"), "UTC") < 0);
  EXPECT_TRUE(compare_values(day("2024-01-01", "23:00"), day("2024-01-02"), "UTC") < 0);
  // For different kinds, and for lists even of the same kind, there is no result at all, unlike
  // compare_values, which places mixed kinds in a fixed order.
  EXPECT_FALSE(compare_same_kind(num(1), txt("1"), "UTC"));
  EXPECT_FALSE(compare_same_kind(lst({}), lst({}), "UTC"));
}

// The emoji starts with unit D83D, which is below FF21. Comparing UTF-8 bytes would reverse this,
// as F0 is above EF. Case is not folded either: B is 0x42 and a is 0x61.
TEST(ValueOrder, TextsCompareByUtf16Units) {
  // U+1F600 is a surrogate pair and sorts before U+FF21.
  EXPECT_TRUE(compare_text("\U0001F600", "\uFF21") < 0);
  EXPECT_TRUE(compare_text("ab", "abc") < 0);
  EXPECT_TRUE(compare_text("B", "a") < 0);
  EXPECT_TRUE(compare_text("é", "é") == 0);
  EXPECT_TRUE(compare_text("e", "é") < 0);
}

TEST(ValueOrder, SortsAreStableAndSafeWithNaN) {
  std::vector<Value> values, keys;
  for (int i = 0; i < 100; ++i) {
    values.push_back(num(i));
    keys.push_back(num(i % 3));
  }
  const auto sorted = sort_by_keys(values, keys, "UTC");
  ASSERT_EQ(sorted.size(), 100u);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const int a = static_cast<int>(sorted[i - 1].number), b = static_cast<int>(sorted[i].number);
    // Keys are the value modulo 3, so the result runs 0, 3, 6 and on, then 1, 4, 7. Within one key
    // the values must still rise, which is what proves stability.
    EXPECT_TRUE(a % 3 < b % 3 || (a % 3 == b % 3 && a < b)) << i;
  }
  // NaN compares equal to every number: the order is not strict weak, yet
  // the sort keeps every element.
  std::vector<Value> mixed;
  // Every seventh element, starting with the first, is NaN. No particular order is expected of
  // such a list, so the check is on its size alone.
  for (int i = 0; i < 200; ++i) mixed.push_back(num(i % 7 == 0 ? NAN : 200 - i));
  EXPECT_EQ(sort_values(mixed, "UTC").size(), 200u);
  std::vector<double> numbers{3, 1, 2, -5, 10, 0};
  sort_numbers(numbers);
  EXPECT_EQ(numbers, (std::vector<double>{-5, 0, 1, 2, 3, 10}));
}

}  // namespace order_test
}  // namespace plumwick::formula
