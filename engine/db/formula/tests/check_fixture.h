// Small helpers of the formula tests: properties, and types and errors
// written as short texts a table of cases can hold.
#pragma once

#include <optional>
#include <string>

#include "crdt/database/database.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula::testing {

// A property; a formula's source goes under "expr".
inline PropDef prop(std::string id, std::string name, std::string type, std::optional<std::string> expr = {}) {
  PropDef p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.type = std::move(type);
  if (expr) p.cfg.set("expr", *expr);
  return p;
}

// "number", "list<list<text>>", …
inline std::string type_text(const Type& t) {
  if (t.tag == Type::Tag::list) return "list<" + (t.element ? type_text(*t.element) : "?") + ">";
  return std::string(t.name());
}

// "error CODE ARG… @FROM-TO".
inline std::string error_text(const FormulaError& e) {
  std::string out = "error " + e.code;
  for (const std::string& a : e.args) out += " " + a;
  return out + " @" + std::to_string(e.from) + "-" + std::to_string(e.to);
}

}  // namespace plumwick::formula::testing
