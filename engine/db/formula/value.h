// The run-time value of a formula: what evaluation gives, what a formula or
// rollup cell holds, and what the interface receives of it. A failed
// evaluation is carried as a value of the error kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/database/database.h"
#include "engine/db/boxed.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula {

struct Value {
  enum class Kind : std::uint8_t { empty, number, text, boolean, date, person, page, list, error };
  Kind kind = Kind::empty;
  bool boolean = false;
  double number = 0;
  std::string text;  // text; the id of a person or page
  // The title, the date and the error are boxed: most values carry none of
  // them, and a list of a thousand values then stays small.
  db::Boxed<std::string> title;  // page
  db::Boxed<DateValue> date;
  std::vector<Value> list;
  db::Boxed<FormulaError> error;

  static Value of(Kind kind, std::string text = {}) {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
  }
  static Value of_number(double n) {
    Value v = of(Kind::number);
    v.number = n;
    return v;
  }
  static Value of_boolean(bool b) {
    Value v = of(Kind::boolean);
    v.boolean = b;
    return v;
  }
  static Value of_date(DateValue d) {
    Value v = of(Kind::date);
    v.date = std::move(d);
    return v;
  }
  static Value of_page(std::string id, std::string title) {
    Value v = of(Kind::page, std::move(id));
    v.title = std::move(title);
    return v;
  }
  static Value of_list(std::vector<Value> items) {
    Value v = of(Kind::list);
    v.list = std::move(items);
    return v;
  }
  static Value of_error(FormulaError e) {
    Value v = of(Kind::error);
    v.error = std::move(e);
    return v;
  }
  bool operator==(const Value&) const = default;
};

struct Expr;

// The static type of a value: a list is typed by its first element only
// (list of any when empty); an error counts as any.
Type value_kind(const Value& value);
// The kind name users see ("number", "list", …; "any" for an error).
std::string_view value_kind_name(const Value& value);

// Empty gives no number; a number its value; anything else "type_mismatch"
// ("number", kind) at `node`. Texts are never read as numbers.
FormulaResult<std::optional<double>> as_number(const Value& value, const Expr& node);
// Empty is false; a boolean its value; anything else "type_mismatch"
// ("boolean", kind) at `node`.
FormulaResult<bool> as_bool(const Value& value, const Expr& node);
// A finite number (negative zero made positive), else "invalid_number" with
// "NaN", "Infinity" or "-Infinity" at `node`.
FormulaResult<Value> number_result(double n, const Expr& node);
// A text of at most 200,000 UTF-16 code units, else "limit" at `node`.
FormulaResult<Value> text_result(std::string text, const Expr& node);
// A list of at most 100,000 elements, else "limit" at `node`.
FormulaResult<Value> list_result(std::vector<Value> items, const Expr& node);

}  // namespace plumwick::formula
