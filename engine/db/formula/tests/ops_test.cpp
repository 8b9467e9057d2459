/*
 * Checks the helpers shared by the built-ins: UTF-16 conversion, number conversion, and splitting,
 * flattening and picking of value lists. They are called directly, with no formula or row.
 */
#include "engine/db/formula/ops.h"

#include <gtest/gtest.h>

#include "crdt/units/text_units.h"

namespace plumwick::formula::builtins {
namespace ops_test {

using K = Value::Kind;

TEST(SharedOps, Utf16RoundTrips) {
  EXPECT_EQ(utf16_len("\U0001F600"), 2u);
  EXPECT_EQ(utf16_len("é"), 1u);
  EXPECT_EQ(utf16_len("abc"), 3u);
  const std::u16string units = to_utf16("a\U0001F600b");
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(from_utf16(units), "a\U0001F600b");
  // Half a surrogate pair becomes U+FFFD.
  EXPECT_EQ(from_utf16(std::u16string_view(units).substr(0, 2)), "a\uFFFD");
  // The cut at unit 2 falls inside the emoji, which fills units 1 and 2, so each side keeps one
  // half and each half becomes its own replacement character.
  EXPECT_EQ(from_utf16(std::u16string_view(units).substr(2)), "\uFFFDb");
}

TEST(SharedOps, NumbersFromText) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {" 42 ", 42},          {"-3.5", -3.5},          {"+7", 7},          {"1e3", 1000},
      {"abc", std::nullopt}, {"", std::nullopt},      {"inf", std::nullopt}, {"nan", std::nullopt},
      {"costs 1,5 eur", 1.5}, {"1,500 units", 1500}, {"1.234.567", 1234567}, {"1.234,5", 1234.5},
      {"1,234.5", 1234.5},   {"x 1 000 y", 1000},    {"it's 3'000", 3000},    {"0x10", 0},
  };
  // Separators are judged by what follows them: 1,5 is a decimal, 1,500 is a thousand and a half,
  // and with both signs present the later one is the decimal point, so 1.234,5 is 1234.5. Reading
  // 0x10 stops at the x and gives 0.
  for (const auto& c : cases) EXPECT_EQ(number_from_text(c.text), c.want) << c.text;
  EXPECT_EQ(to_number(Value::of_boolean(true), "UTC"), Value::of_number(1));
  // Text without a number gives an empty value, not an error or 0, and so does a list, even one
  // holding a single number.
  EXPECT_EQ(to_number(Value::of(K::text, "none"), "UTC"), Value{});
  EXPECT_EQ(to_number(Value::of_list({Value::of_number(1)}), "UTC"), Value{});
  DateValue d;
  d.start = "1970-01-02";
  EXPECT_EQ(to_number(Value::of_date(d), "UTC"), Value::of_number(86'400'000));
}

TEST(SharedOps, SplitCharsFlattenGather) {
  auto texts = [](const std::vector<Value>& v) {
    std::vector<std::string> out;
    for (const Value& x : v) out.push_back(x.text);
    return out;
  };
  EXPECT_EQ(texts(split_values("a,b,,c", ",")), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(texts(split_values(",a,", ",")), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(texts(split_values("abc", ";")), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(texts(split_values("aaaa", "aa")), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(texts(char_values("aé\U0001F600")), (std::vector<std::string>{"a", "é", "\U0001F600"}));
  const Value inner = Value::of_list({Value::of_number(3)});
  const auto flat = flatten_values({Value::of_number(1), Value::of_list({Value::of_number(2)}), Value::of_list({inner})});
  // One level is opened: the list [2] becomes 2, but [[3]] leaves [3] as an item.
  EXPECT_EQ(flat, (std::vector<Value>{Value::of_number(1), Value::of_number(2), inner}));
  const std::vector<std::size_t> idx{2, 0};
  // The result follows the index order, not the list order.
  EXPECT_EQ(gather(flat, idx), (std::vector<Value>{inner, Value::of_number(1)}));
  EXPECT_EQ(utf::trim_white_space("\u00A0 x y\u2003\n"), "x y");
}

}  // namespace ops_test
}  // namespace plumwick::formula::builtins
