// The run-time value of a formula: what evaluation gives, what a formula or
// rollup cell holds, and what the interface receives of it. A failed
// evaluation is carried as a value of the error kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crdt/database.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula {

struct Value {
  enum class Kind : std::uint8_t { empty, number, text, boolean, date, person, page, list, error };
  Kind kind = Kind::empty;
  double number = 0;
  std::string text;   // text; the id of a person or page
  std::string title;  // page
  bool boolean = false;
  DateValue date;
  std::vector<Value> list;
  FormulaError error;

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

}  // namespace plumwick::formula
