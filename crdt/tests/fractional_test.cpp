/*
 * Pins down the string keys used for ordering: key_between must give a valid key strictly between
 * two optional bounds, and n_keys_between a rising list of them. Fixed tables cover results and
 * error texts, then the building blocks (validation, integer parts, increment, decrement,
 * midpoint) are checked alone. A random insertion run and a very long key test the ordering
 * itself. An absent bound means that side is open.
 */
#include "crdt/units/fractional.h"

#include <random>

#include <gtest/gtest.h>

namespace plumwick::fractional {
namespace fractional_test {

using Bound = std::optional<std::string_view>;

// Flattens a key or its error into one string, so a single table column can hold both outcomes.
std::string between(Bound a, Bound b) {
  auto r = key_between(a, b);
  return r ? *r : "error: " + r.error().message;
}

TEST(Fractional, KeyBetweenExamples) {
  struct Case {
    Bound a, b;
    const char* key;
  };
  const std::string largest = "z" + std::string(26, 'z');
  // Digits rank 0-9, A-Z, a-z, so V is 31, the middle of 62. Halving again gives G (16) between 0
  // and V, and l (47) between V and the end. With an open side the integer part steps instead, and
  // a carry lengthens it: "az" is followed by "b00".
  const Case cases[] = {
      {{}, {}, "a0"},
      {"a0", {}, "a1"},
      {{}, "a0", "Zz"},
      {{}, "Zz", "Zy"},
      {"a0", "a1", "a0V"},
      {"a0", "a0V", "a0G"},
      {"a0V", "a1", "a0l"},
      {"az", {}, "b00"},
      {"Zz", "a0", "ZzV"},
      {"b00", {}, "b01"},
      {{}, "b00", "az"},
      {{}, "a0V", "a0"},
      {"a1", "a0", "error: a1 >= a0"},
      {"a0", "a0", "error: a0 >= a0"},
      {"a00", {}, "error: clave no válida: a00"},
      {{}, "", "error: clave no válida: "},
      {"b", {}, "error: parte entera no válida: b"},
      {"a0-", {}, "error: clave no válida: a0-"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(between(c.a, c.b), c.key) << c.a.value_or("none") << " " << c.b.value_or("none");
  // Past the largest integer part the key grows a fraction instead of failing.
  EXPECT_EQ(between(largest, {}), largest + "V");
  // Below the smallest integer part there is always room.
  const std::string smallest_plus = smallest_integer() + "1";
  // The smallest integer part alone is not a valid key, so the result needs a fraction. No digit
  // lies between 0 and 1, hence the 0 is kept and V follows it.
  EXPECT_EQ(between({}, smallest_plus), smallest_integer() + "0V");
}

TEST(Fractional, NKeysBetweenExamples) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(*n_keys_between({}, {}, 3), (Keys{"a0", "a1", "a2"}));
  EXPECT_EQ(*n_keys_between("a0", "a1", 3), (Keys{"a0G", "a0V", "a0l"}));
  EXPECT_EQ(*n_keys_between({}, "a0", 2), (Keys{"Zy", "Zz"}));
  EXPECT_EQ(*n_keys_between("a0", "a1", 0), Keys{});
  EXPECT_EQ(*n_keys_between("a0", "a1", 1), Keys{"a0V"});
  EXPECT_EQ(n_keys_between("a1", "a0", 4).error().message, "a1 >= a0");
}

TEST(Fractional, ValidationAndParts) {
  EXPECT_TRUE(validate_key("a0"));
  EXPECT_TRUE(validate_key("Zz"));
  EXPECT_TRUE(validate_key("a0V"));
  EXPECT_EQ(validate_key("").error().message, "clave no válida: ");
  EXPECT_EQ(validate_key("b").error().message, "parte entera no válida: b");
  EXPECT_EQ(validate_key("a00").error().message, "clave no válida: a00");
  EXPECT_EQ(validate_key("a é").error().message, "clave no válida: a é");
  EXPECT_EQ(validate_key(smallest_integer()).error().message, "clave no válida: " + smallest_integer());
  EXPECT_EQ(validate_key("0a").error().message, "cabeza no válida: 0");
  EXPECT_EQ(integer_part("").error().message, "clave vacía");
  // The message must hold the whole two-byte character, not just its first byte.
  EXPECT_EQ(integer_part("éa").error().message, "cabeza no válida: é");
  // The head letter fixes the length: a and Z take one digit, b and Y two, and so on outwards to
  // 26 digits for z and A.
  EXPECT_EQ(*integer_part("b12x"), "b12");
  EXPECT_EQ(*integer_part("Y12x"), "Y12");
  EXPECT_EQ(smallest_integer().size(), 27u);

  EXPECT_EQ(increment_integer("a0"), "a1");
  EXPECT_EQ(increment_integer("Zz"), "a0");
  EXPECT_EQ(increment_integer("Yzz"), "Z0");
  EXPECT_EQ(increment_integer("z" + std::string(26, 'z')), std::nullopt);
  EXPECT_EQ(increment_integer(""), std::nullopt);
  EXPECT_EQ(decrement_integer("a0"), "Zz");
  EXPECT_EQ(decrement_integer("b00"), "az");
  EXPECT_EQ(decrement_integer("Z0"), "Yzz");
  EXPECT_EQ(decrement_integer(smallest_integer()), std::nullopt);

  EXPECT_EQ(*midpoint("", std::nullopt), "V");
  EXPECT_EQ(*midpoint("1", std::string_view("2")), "1V");
  // A final zero is refused because no string sorts between "1" and "10".
  EXPECT_EQ(midpoint("10", std::nullopt).error().message, "cero final");
  EXPECT_EQ(midpoint("2", std::string_view("1")).error().message, "2 >= 1");
  EXPECT_EQ(digit_index('z'), 61);
  EXPECT_EQ(digit_index('A'), 10);
  EXPECT_EQ(digit_index('-'), std::nullopt);
}

TEST(Fractional, GeneratedKeysAreValidAndStrictlyBetween) {
  std::mt19937 rng(7);
  std::vector<std::string> keys = {*key_between({}, {})};
  for (int step = 0; step < 3000; ++step) {
    // Insert at a random gap, including both ends.
    const std::size_t gap = rng() % (keys.size() + 1);
    // Gap g lies between keys[g - 1] and keys[g], so the first gap has no lower bound and the last
    // no upper one.
    const Bound a = gap > 0 ? Bound(keys[gap - 1]) : Bound();
    const Bound b = gap < keys.size() ? Bound(keys[gap]) : Bound();
    auto k = key_between(a, b);
    ASSERT_TRUE(k) << k.error().message;
    ASSERT_TRUE(validate_key(*k)) << *k;
    if (a) {
      ASSERT_LT(*a, *k);
    }
    if (b) {
      ASSERT_LT(*k, *b);
    }
    // Inserting at the gap keeps the list sorted. It may also move the strings that a and b view,
    // so the bounds must be checked before this.
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(gap), *k);
  }
  for (std::size_t n : {2u, 5u, 17u}) {
    auto spread = n_keys_between(keys[10], keys[11], n);
    ASSERT_TRUE(spread);
    ASSERT_EQ(spread->size(), n);
    std::string last = keys[10];
    for (const std::string& k : *spread) {
      EXPECT_TRUE(validate_key(k));
      EXPECT_LT(last, k);
      last = k;
    }
    EXPECT_LT(last, keys[11]);
  }
}

TEST(Fractional, LongKeysDoNotExhaustTheStack) {
  const std::string tail(1'000'000, 'z');
  // No digit sorts after z, so the search for room has to pass the whole tail. One call per digit
  // would mean a million nested frames.
  const std::string a = "a0" + tail;
  auto k = key_between(a, std::string_view("a1"));
  ASSERT_TRUE(k);
  EXPECT_LT(a, *k);
  EXPECT_LT(*k, "a1");
}

}  // namespace fractional_test
}  // namespace plumwick::fractional
