// Running a built-in call by name: each family of built-ins contributes its
// rules, and the dispatch routes a call to the rule of its name.
#pragma once

#include <span>
#include <string_view>

#include "engine/db/formula/args.h"

namespace plumwick::formula::builtins {

using Rule = FormulaResult<Value> (*)(CallArgs& args, std::string_view name);

struct RuleEntry {
  std::string_view name;
  Rule rule;
};

// The families' rules.
std::span<const RuleEntry> logic_rules();
std::span<const RuleEntry> number_rules();
std::span<const RuleEntry> text_rules();
std::span<const RuleEntry> date_rules();
std::span<const RuleEntry> list_rules();
std::span<const RuleEntry> page_rules();

// The call's value; "unknown_function" (span -1, -1) for a name no family
// has.
FormulaResult<Value> call(CallArgs& args, std::string_view name);

// Both arguments, the first first, through the operator `op` as the
// operator expressions apply it (the call standing for the operation).
FormulaResult<Value> operator_form(CallArgs& args, std::string_view op);

// Errors that point at argument i of the call.
FormulaError error_at(const CallArgs& args, std::size_t i, std::string code, std::vector<std::string> details);
FormulaError invalid_date_at(const CallArgs& args, std::size_t i, std::string text);
FormulaError expect_number_at(const CallArgs& args, std::size_t i, const Value& found);
FormulaError type_mismatch_at(const CallArgs& args, std::size_t i, std::string expected, const Value& found);

}  // namespace plumwick::formula::builtins
