/*
 * Covers the step between runtime values and types: naming a value's kind, reading it as a boolean
 * or number, and wrapping results while enforcing numeric and size limits. Errors are compared
 * whole, so code, arguments and span must all agree.
 */
#include "engine/db/formula/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/db/formula/expr.h"

namespace plumwick::formula {
namespace value_test {

// Its span, 3 to 7, is what at_node puts into the expected errors, which shows that the functions
// take positions from the node they are given.
const Expr kNode = Expr::name_node("x", 3, 7);

FormulaError at_node(std::string code, std::vector<std::string> args) {
  return FormulaError::at(std::move(code), std::move(args), 3, 7);
}

TEST(FormulaValue, KindsAndConversions) {
  using T = Type::Tag;
  EXPECT_EQ(value_kind(Value::of_list({})), Type::list_of(Type::of(T::any)));
  // The first element sets the kind of a mixed list; unifying number and text would have given
  // any.
  EXPECT_EQ(value_kind(Value::of_list({Value::of_number(1), Value::of(Value::Kind::text, "a")})),
            Type::list_of(Type::of(T::number)));
  EXPECT_EQ(value_kind(Value::of_error({})), Type::of(T::any));
  EXPECT_EQ(value_kind(Value::of_page("p", "P")), Type::of(T::page));
  EXPECT_EQ(value_kind_name(Value::of_list({})), "list");

  EXPECT_EQ(as_bool(Value{}, kNode).value(), false);
  EXPECT_EQ(as_bool(Value::of_boolean(true), kNode).value(), true);
  EXPECT_EQ(as_bool(Value::of_number(1), kNode).error(), at_node("type_mismatch", {"boolean", "number"}));
  EXPECT_EQ(as_number(Value{}, kNode).value(), std::nullopt);
  EXPECT_EQ(as_number(Value::of_number(2), kNode).value(), 2.0);
  EXPECT_EQ(as_number(Value::of(Value::Kind::text, "3"), kNode).error(),
            at_node("type_mismatch", {"number", "text"}));

  // Since -0.0 == 0.0 holds, an equality check could not see the sign, hence signbit.
  auto zero = number_result(-0.0, kNode);
  ASSERT_TRUE(zero);
  EXPECT_FALSE(std::signbit(zero->number));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(number_result(inf, kNode).error(), at_node("invalid_number", {"Infinity"}));
  EXPECT_EQ(number_result(-inf, kNode).error(), at_node("invalid_number", {"-Infinity"}));
  EXPECT_EQ(number_result(std::nan(""), kNode).error(), at_node("invalid_number", {"NaN"}));
}

TEST(FormulaValue, SizeLimits) {
  // The limit is inclusive: 100,000 items pass and one more fails.
  EXPECT_TRUE(list_result(std::vector<Value>(100'000), kNode));
  EXPECT_EQ(list_result(std::vector<Value>(100'001), kNode).error(), at_node("limit", {}));

  EXPECT_TRUE(text_result(std::string(200'000, 'a'), kNode));
  EXPECT_EQ(text_result(std::string(200'001, 'a'), kNode).error(), at_node("limit", {}));
  // Counting bytes would wrongly refuse this text, as 300,000 exceeds 200,000.
  std::string bmp;  // 100,000 three-byte characters: 300,000 bytes, 100,000 units
  for (int i = 0; i < 100'000; ++i) bmp += "\u20ac";
  EXPECT_TRUE(text_result(bmp, kNode));
  // Counting characters would wrongly accept this one, as 150,000 is below the limit.
  std::string astral;  // 150,000 characters above U+FFFF: 300,000 units
  for (int i = 0; i < 150'000; ++i) astral += "\U0001F600";
  EXPECT_EQ(text_result(astral, kNode).error(), at_node("limit", {}));
}

}  // namespace value_test
}  // namespace plumwick::formula
