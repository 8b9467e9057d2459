/*
 * Classifies run-time values and guards the border between raw C++ data and formula values.
 * as_number and as_bool unwrap an operand and put its kind name in the error when it does not fit;
 * the three result functions check a computed number, text or list before wrapping it. Failures
 * carry the node passed in, and no state is kept between calls.
 */
#include "engine/db/formula/value.h"

#include <cmath>

#include "engine/db/formula/expr.h"

namespace plumwick::formula {

Type value_kind(const Value& value) {
  using K = Value::Kind;
  using T = Type::Tag;
  switch (value.kind) {
    case K::empty: return Type::of(T::empty);
    case K::number: return Type::of(T::number);
    case K::text: return Type::of(T::text);
    case K::boolean: return Type::of(T::boolean);
    case K::date: return Type::of(T::date);
    case K::person: return Type::of(T::person);
    case K::page: return Type::of(T::page);
    // Recurses into the first element, so a list whose first element is an empty list is typed as
    // list of list of any.
    case K::list: return Type::list_of(value.list.empty() ? Type::of(T::any) : value_kind(value.list.front()));
    case K::error: return Type::of(T::any);
  }
  return Type::of(T::any);
}

std::string_view value_kind_name(const Value& value) {
  // Indexed by the enum's numeric value, so a kind added or moved in Value::Kind needs the same
  // change here.
  static constexpr std::string_view kNames[] = {"empty", "number", "text", "boolean", "date",
                                                "person", "page",  "list", "any"};
  return kNames[static_cast<std::size_t>(value.kind)];
}

FormulaResult<std::optional<double>> as_number(const Value& value, const Expr& node) {
  if (value.kind == Value::Kind::empty) return std::optional<double>();
  if (value.kind == Value::Kind::number) return std::optional<double>(value.number);
  return fail(FormulaError::at("type_mismatch", {"number", std::string(value_kind_name(value))}, node));
}

FormulaResult<bool> as_bool(const Value& value, const Expr& node) {
  if (value.kind == Value::Kind::empty) return false;
  if (value.kind == Value::Kind::boolean) return value.boolean;
  return fail(FormulaError::at("type_mismatch", {"boolean", std::string(value_kind_name(value))}, node));
}

FormulaResult<Value> number_result(double n, const Expr& node) {
  if (std::isnan(n)) return fail(FormulaError::at("invalid_number", {"NaN"}, node));
  if (std::isinf(n)) return fail(FormulaError::at("invalid_number", {n > 0 ? "Infinity" : "-Infinity"}, node));
  return Value::of_number(n == 0 ? 0.0 : n);
}

FormulaResult<Value> text_result(std::string text, const Expr& node) {
  // A text of at most kMaxTextUnits bytes cannot have more UTF-16 units.
  if (text.size() > kMaxTextUnits) {
    std::size_t units = 0;
    // Counts from UTF-8 lead bytes: continuation bytes add nothing, and a four-byte sequence adds
    // 2 because UTF-16 needs a surrogate pair. An accented letter of 2 bytes plus an emoji of 4
    // gives 1 + 2 = 3 units.
    for (unsigned char c : text) units += c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xF0 ? 1 : 2;
    if (units > kMaxTextUnits) return fail(FormulaError::at("limit", {}, node));
  }
  return Value::of(Value::Kind::text, std::move(text));
}

FormulaResult<Value> list_result(std::vector<Value> items, const Expr& node) {
  if (items.size() > kMaxListItems) return fail(FormulaError::at("limit", {}, node));
  return Value::of_list(std::move(items));
}

}  // namespace plumwick::formula
