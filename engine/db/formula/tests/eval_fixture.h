// A row accessor with fixed contents, and evaluation of formula texts
// against it, for the evaluator and built-in tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "engine/db/formula/eval.h"
#include "engine/db/formula/parser.h"
#include "engine/db/values.h"

namespace plumwick::formula::testing {

class FakeRow : public RowAccess {
 public:
  std::map<std::string, Value, std::less<>> values;
  std::map<std::string, std::string, std::less<>> names;
  std::string zone = "UTC";
  std::int64_t now_ms = 0;
  int reads = 0;

  Value value(std::string_view key) override {
    ++reads;
    auto it = values.find(key);
    return it == values.end() ? Value{} : it->second;
  }
  std::int64_t now() override { return now_ms; }
  std::string time_zone() override { return zone; }
  std::string row_id() override { return "row1"; }
  std::optional<std::string> person_name(const std::string& id) override {
    auto it = names.find(id);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
  Value page_property(std::string_view page_id, std::string_view name) override {
    if (page_id == "p1" && name == "Status") return Value::of(Value::Kind::text, "Done");
    if (page_id == "p1" && name == "Broken") return Value::of_error({"limit", {}, -1, -1});
    return {};
  }
};

// A compiled formula of a text without a reference table: names reach the
// accessor by their text.
inline std::shared_ptr<CompiledFormula> compile_plain(std::string_view source) {
  auto tree = parse(source);
  auto cf = std::make_shared<CompiledFormula>();
  if (tree) cf->tree = std::make_shared<const Expr>(std::move(*tree));
  return cf;
}

// A readable form of a value: numbers as their display text ("-0" for
// negative zero), texts quoted, dates as their record, errors with their
// code, args and span.
inline std::string repr(const Value& v) {
  using K = Value::Kind;
  switch (v.kind) {
    case K::empty: return "empty";
    case K::number: return std::signbit(v.number) && v.number == 0 ? "-0" : db::values::format_number(v.number);
    case K::text: return "\"" + v.text + "\"";
    case K::boolean: return v.boolean ? "true" : "false";
    case K::date: {
      std::string s = "date(" + v.date->start;
      if (v.date->time) s += " " + *v.date->time;
      if (v.date->end) s += "→" + *v.date->end;
      if (v.date->end_time) s += " " + *v.date->end_time;
      if (v.date->tz) s += "@" + *v.date->tz;
      return s + ")";
    }
    case K::person: return "person(" + v.text + ")";
    case K::page: return "page(" + v.text + "," + *v.title + ")";
    case K::list: {
      std::string s = "[";
      for (std::size_t i = 0; i < v.list.size(); ++i) s += (i ? ", " : "") + repr(v.list[i]);
      return s + "]";
    }
    case K::error: {
      std::string s = "error " + v.error->code + "(";
      for (std::size_t i = 0; i < v.error->args.size(); ++i) s += (i ? "|" : "") + v.error->args[i];
      return s + ")@" + std::to_string(v.error->from) + "-" + std::to_string(v.error->to);
    }
  }
  return "?";
}

inline std::string run(std::string_view source, FakeRow& row) {
  auto tree = parse(source);
  if (!tree) return "parse error " + tree.error().code;
  return repr(evaluate(*compile_plain(source), row));
}

}  // namespace plumwick::formula::testing
