/*
 * Checks how a list item gets a string key that sorts between its neighbours. The first test runs
 * a table through order_key_after; the second calls key_between_or_fallback directly, with two
 * pairs of bounds that have no regular midpoint and one pair that has.
 */
#include "engine/db/order_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plumwick::db {
namespace order_keys_test {

struct Case {
  const char* what;
  std::vector<Placement> pairs;
  std::optional<std::string> target;
  // Matters once target has no value: that gives a3 at the end and Zz at the start, while the
  // unknown target zz gives a3 even with at_end false.
  bool at_end;
  std::string want;
};

TEST(OrderKeys, PlacesAfterTheTargetAtTheEndOrAtTheStart) {
  const std::vector<Placement> three = {{"c", "a2"}, {"a", "a0"}, {"b", "a1"}};  // unsorted on purpose
  // In the ties case b and a share a0, so the id puts b second and its successor is c at a1,
  // giving a0V; with a as the successor, the equal key would be dropped and the result would be
  // a1.
  const Case cases[] = {
      {"empty list", {}, std::nullopt, true, "a0"},
      {"empty list with a target", {}, std::string("x"), false, "a0"},
      {"after the first, before its successor", three, std::string("a"), true, "a0V"},
      {"after the last", three, std::string("c"), false, "a3"},
      {"unknown target goes to the end", three, std::string("zz"), false, "a3"},
      {"no target, at the end", three, std::nullopt, true, "a3"},
      {"no target, at the start", three, std::nullopt, false, "Zz"},
      {"a successor with the same key is dropped", {{"a", "a0"}, {"b", "a0"}}, std::string("a"), true, "a1"},
      {"ties broken by id", {{"b", "a0"}, {"a", "a0"}, {"c", "a1"}}, std::string("b"), true, "a0V"},
      {"an empty target key counts as none", {{"a", ""}, {"b", "a1"}}, std::string("a"), true, "a0"},
      {"all keys empty, after an item", {{"a", ""}, {"b", ""}}, std::string("a"), true, "a0"},
      {"all keys empty, at the end", {{"a", ""}, {"b", ""}}, std::nullopt, true, "a0"},
      {"all keys empty, at the start", {{"a", ""}, {"b", ""}}, std::nullopt, false, "a0"},
      {"an invalid lower key falls back", {{"a", "!!"}}, std::string("a"), true, "!!V"},
  };
  for (const Case& c : cases) EXPECT_EQ(order_key_after(c.pairs, c.target, c.at_end), c.want) << c.what;
}

TEST(OrderKeys, FallbackWithoutALowerKey) {
  EXPECT_EQ(key_between_or_fallback(std::nullopt, std::string_view("!!")), "aV");
  // Bounds in the wrong order leave no room between them, so V is appended to the lower key, which
  // still sorts after it.
  EXPECT_EQ(key_between_or_fallback(std::string_view("a1"), std::string_view("a0")), "a1V");
  EXPECT_EQ(key_between_or_fallback(std::string_view("a0"), std::string_view("a1")), "a0V");
}

}  // namespace order_keys_test
}  // namespace plumwick::db
