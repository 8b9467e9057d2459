// The static typing rules of the built-in functions, keyed by name. The
// checker calls them once per call node, after the argument count has been
// checked against the catalogue.
#pragma once

#include <string_view>

#include "engine/db/formula/check.h"

namespace plumwick::formula {

FormulaResult<Type> check_builtin_call(CallTyping& call, std::string_view name);
// How many built-ins have a typing rule.
std::size_t typing_rule_count();

}  // namespace plumwick::formula
