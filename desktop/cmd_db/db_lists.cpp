#include "desktop/cmd_db/db_lists.h"

#include <algorithm>

namespace plumwick::desktop::cmd_db {

namespace {

const char* kind_name(FormulaKind k) {
  switch (k) {
    case FormulaKind::number: return "number";
    case FormulaKind::text: return "text";
    case FormulaKind::boolean: return "boolean";
    case FormulaKind::date: return "date";
    case FormulaKind::list: return "list";
    case FormulaKind::person: return "person";
    case FormulaKind::page: return "page";
    case FormulaKind::empty: break;
  }
  return "empty";
}

}  // namespace

json::Array databases_json(std::vector<std::pair<std::string, std::string>> databases) {
  json::Array out;
  out.reserve(databases.size());
  for (auto& [id, title] : databases) out.emplace_back(json::Object{{"id", std::move(id)}, {"title", std::move(title)}});
  return out;
}

json::Array formula_functions_json(std::vector<FormulaFunction> functions) {
  std::stable_sort(functions.begin(), functions.end(),
                   [](const FormulaFunction& a, const FormulaFunction& b) { return a.name < b.name; });
  json::Array out;
  out.reserve(functions.size());
  for (FormulaFunction& f : functions)
    out.emplace_back(json::Object{
        {"name", std::move(f.name)}, {"signature", std::move(f.signature)}, {"returns", kind_name(f.returns)}});
  return out;
}

}  // namespace plumwick::desktop::cmd_db
