/*
 * Routes a built-in call to its rule through one table merged from the families' lists, and gives
 * the rules shared helpers for operator forms and for errors placed at an argument.
 */
#include "engine/db/formula/dispatch.h"

#include <string>
#include <unordered_map>

namespace plumwick::formula::builtins {

namespace {

const std::unordered_map<std::string_view, Rule>& rule_table() {
  static const auto table = [] {
    std::unordered_map<std::string_view, Rule> t;
    // emplace keeps the first entry, so if two families list one name, the earlier family in this
    // order wins. The keys are views, so the names must live as long as the table.
    for (auto family : {logic_rules(), number_rules(), text_rules(), date_rules(), list_rules(), page_rules()})
      for (const RuleEntry& e : family) t.emplace(e.name, e.rule);
    return t;
  }();
  return table;
}

}  // namespace

FormulaResult<Value> call(CallArgs& args, std::string_view name) {
  const auto& table = rule_table();
  const auto it = table.find(name);
  if (it == table.end()) return fail(FormulaError::at("unknown_function", {std::string(name)}, -1, -1));
  return it->second(args, name);
}

FormulaResult<Value> operator_form(CallArgs& args, std::string_view op) {
  // An error on the left returns before the right argument is requested, as in an infix
  // expression.
  auto left = args.arg(0);
  if (!left) return left;
  auto right = args.arg(1);
  if (!right) return right;
  // Errors of the whole operation, such as division by zero, point at the call; operand errors
  // point at the argument's node.
  return eval_binary(args.ctx(), op, *left, *right, args.call(), args.node(0), args.node(1));
}

FormulaError error_at(const CallArgs& args, std::size_t i, std::string code, std::vector<std::string> details) {
  return FormulaError::at(std::move(code), std::move(details), args.node(i));
}

FormulaError invalid_date_at(const CallArgs& args, std::size_t i, std::string text) {
  return error_at(args, i, "invalid_date", {std::move(text)});
}

FormulaError expect_number_at(const CallArgs& args, std::size_t i, const Value& found) {
  return type_mismatch_at(args, i, "number", found);
}

FormulaError type_mismatch_at(const CallArgs& args, std::size_t i, std::string expected, const Value& found) {
  return error_at(args, i, "type_mismatch", {std::move(expected), std::string(value_kind_name(found))});
}

}  // namespace plumwick::formula::builtins
