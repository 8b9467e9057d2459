/*
 * Checks the table of built-in functions by itself, without evaluating a formula: its size, the
 * agreement of its fields, lookup by exact name and the sorted listing. Adding or removing a
 * function changes the count in both tests, and may shift the names expected at the ends of the
 * listing.
 */
#include "engine/db/formula/builtins.h"

#include <gtest/gtest.h>

#include <set>

namespace plumwick::formula::builtins {
namespace builtins_test {

TEST(Builtins, TableAndLookup) {
  ASSERT_EQ(all().size(), 102u);
  std::set<std::string_view> names;
  for (const BuiltinInfo& b : all()) {
    EXPECT_TRUE(names.insert(b.name).second) << b.name;
    EXPECT_TRUE(b.signature.starts_with(std::string(b.name) + "(")) << b.name;
    EXPECT_LE(b.min_args, b.max_args) << b.name;
  }
  const BuiltinInfo* sum = lookup("sum");
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->min_args, 1u);
  EXPECT_EQ(sum->max_args, kUnbounded);
  EXPECT_EQ(lookup("Sum"), nullptr);
  EXPECT_EQ(lookup(" sum"), nullptr);
  // The recorded kind is one fixed value per function, although what an if yields depends on the
  // branch taken.
  EXPECT_EQ(lookup("if")->result, ResultKind::text);
  EXPECT_EQ(lookup("add")->signature, "add(number | text, number | text) → number | text");
  EXPECT_EQ(lookup("pi")->max_args, 0u);
}

// Byte order puts capitals before small letters, so toNumber comes before today: N is 0x4E and d
// is 0x64.
TEST(Builtins, ListIsSortedByBytes) {
  std::vector<BuiltinInfo> list = list_builtins();
  // This must stop the test on failure, because the loops below index 20 entries from the front
  // and subtract 11 from the size.
  ASSERT_EQ(list.size(), 102u);
  std::vector<std::string_view> first, last;
  for (std::size_t i = 0; i < 20; ++i) first.push_back(list[i].name);
  for (std::size_t i = list.size() - 11; i < list.size(); ++i) last.push_back(list[i].name);
  EXPECT_EQ(first, (std::vector<std::string_view>{"abs", "add", "and", "at", "average", "cbrt", "ceil", "concat",
                                                  "contains", "count", "date", "dateAdd", "dateBetween", "dateEnd",
                                                  "dateRange", "dateStart", "dateSubtract", "day", "divide", "e"}));
  EXPECT_EQ(last, (std::vector<std::string_view>{"toNumber", "today", "trim", "unaryMinus", "unaryPlus", "unequal",
                                                 "unique", "unstyle", "upper", "week", "year"}));
}

}  // namespace builtins_test
}  // namespace plumwick::formula::builtins
