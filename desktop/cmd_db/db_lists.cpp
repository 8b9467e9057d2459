/*
 * Turns databases and formula functions into JSON lists. The inputs are taken by value so their
 * strings can be moved into the answer. The list of built-ins goes through the same sorting
 * function as any other and is then kept for the life of the process.
 */
#include "desktop/cmd_db/db_lists.h"

#include <algorithm>

namespace plumwick::desktop::cmd_db {

json::Array databases_json(std::vector<std::pair<std::string, std::string>> databases) {
  json::Array out;
  out.reserve(databases.size());
  for (auto& [id, title] : databases) out.emplace_back(json::Object{{"id", std::move(id)}, {"title", std::move(title)}});
  return out;
}

json::Array formula_functions_json(std::vector<FormulaFunction> functions) {
  // Stable, so functions with the same name stay in the order given.
  std::stable_sort(functions.begin(), functions.end(),
                   [](const FormulaFunction& a, const FormulaFunction& b) { return a.name < b.name; });
  json::Array out;
  out.reserve(functions.size());
  for (FormulaFunction& f : functions)
    out.emplace_back(json::Object{
        {"name", std::move(f.name)}, {"signature", std::move(f.signature)}, {"returns", formula::builtins::kind_name(f.returns)}});
  return out;
}

const json::Array& builtin_functions_json() {
  // Initialized on the first call, once even when threads race for it.
  static const json::Array list = [] {
    std::vector<FormulaFunction> functions;
    for (const formula::builtins::BuiltinInfo& b : formula::builtins::list_builtins())
      functions.push_back({std::string(b.name), std::string(b.signature), b.result});
    return formula_functions_json(std::move(functions));
  }();
  return list;
}

}  // namespace plumwick::desktop::cmd_db
