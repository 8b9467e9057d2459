// Two list answers of the database commands: the account's databases and
// the formula language's built-in functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "crdt/json/json.h"
#include "engine/db/formula/builtins.h"

namespace plumwick::desktop::cmd_db {

using FormulaKind = formula::builtins::ResultKind;

struct FormulaFunction {
  std::string name;
  std::string signature;
  FormulaKind returns = FormulaKind::empty;
};

// [{"id", "title"}] in the given order.
json::Array databases_json(std::vector<std::pair<std::string, std::string>> databases);
// [{"name", "signature", "returns"}] sorted by the bytes of the names.
json::Array formula_functions_json(std::vector<FormulaFunction> functions);
// The answer of `formula_functions`: every built-in, built once.
const json::Array& builtin_functions_json();

}  // namespace plumwick::desktop::cmd_db
