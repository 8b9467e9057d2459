// Two list answers of the database commands: the account's databases and
// the formula language's built-in functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "crdt/json.h"

namespace plumwick::desktop::cmd_db {

enum class FormulaKind { number, text, boolean, date, list, person, page, empty };

struct FormulaFunction {
  std::string name;
  std::string signature;
  FormulaKind returns = FormulaKind::empty;
};

// [{"id", "title"}] in the given order.
json::Array databases_json(std::vector<std::pair<std::string, std::string>> databases);
// [{"name", "signature", "returns"}] sorted by the bytes of the names.
json::Array formula_functions_json(std::vector<FormulaFunction> functions);

}  // namespace plumwick::desktop::cmd_db
