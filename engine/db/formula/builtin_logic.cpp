// Conditionals, logical functions, the emptiness test, the comparison
// functions and the binding functions `let` and `lets`.
#include <array>

#include "engine/db/formula/dispatch.h"
#include "engine/db/formula/order.h"

namespace plumwick::formula::builtins {

namespace {

using R = FormulaResult<Value>;

// Only the chosen branch is asked for, so an error in the other one does not surface.
R rule_if(CallArgs& a, std::string_view) {
  auto c = a.arg_bool(0);
  if (!c) return fail(c.error());
  return a.arg(*c ? 1 : 2);
}

// Arguments are pairs of condition and value, with an optional default at the end. The first true
// condition decides, and later pairs are not read.
R rule_ifs(CallArgs& a, std::string_view) {
  const std::size_t n = a.count();
  std::size_t k = 0;
  // The bound keeps a trailing default from being read as a condition: with five arguments k takes
  // 0 and 2, and argument 4 is left for the line after the loop. An even count has no default and
  // ends in empty.
  for (; k + 1 < n; k += 2) {
    auto c = a.arg_bool(k);
    if (!c) return fail(c.error());
    if (*c) return a.arg(k + 1);
  }
  if (n % 2 == 1) return a.arg(n - 1);
  return Value{};
}

// `or` is settled by the first true and `and` by the first false; stop_on holds that value.
// Arguments after it are not read, so their errors stay unseen. If none settles it, the result is
// the opposite value.
R rule_and_or(CallArgs& a, std::string_view name) {
  const bool stop_on = name == "or";
  for (std::size_t i = 0; i < a.count(); ++i) {
    auto b = a.arg_bool(i);
    if (!b) return fail(b.error());
    if (*b == stop_on) return Value::of_boolean(stop_on);
  }
  return Value::of_boolean(!stop_on);
}

R rule_not(CallArgs& a, std::string_view) {
  auto b = a.arg_bool(0);
  if (!b) return fail(b.error());
  return Value::of_boolean(!*b);
}

R rule_empty(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  return Value::of_boolean(value_is_empty(*v));
}

// Translates the function name to its operator and leaves the comparison to operator_form. The
// last case stands for smallerEq.
R rule_compare(CallArgs& a, std::string_view name) {
  const std::string_view op = name == "equal"       ? "=="
                              : name == "unequal"   ? "!="
                              : name == "larger"    ? ">"
                              : name == "largerEq"  ? ">="
                              : name == "smaller"   ? "<"
                                                    : "<=";
  return operator_form(a, op);
}

// The name a binding argument spells: a bare name node, else "expected".
FormulaResult<std::string> binding_name(const Expr& node) {
  // The node is inspected, not evaluated, so a name already bound outside can be bound again.
  if (node.kind != Expr::Kind::Name) return fail(FormulaError::at("expected", {"name"}, node));
  return node.name();
}

// The value is evaluated before the name is bound, so a use of the same name inside the value
// refers to the outer scope. The new binding is visible only to the body.
R rule_let(CallArgs& a, std::string_view) {
  auto name = binding_name(a.node(0));
  if (!name) return fail(name.error());
  auto v = a.arg(1);
  if (!v) return v;
  return a.eval_in(a.node(2), ValueScope::bind_value(a.scope(), std::move(*name), std::move(*v)));
}

R rule_lets(CallArgs& a, std::string_view) {
  const std::size_t n = a.count();
  // Pairs of name and value plus one body make an odd count; with an even count the body would be
  // missing.
  if (n % 2 == 0) return fail(FormulaError::at("arg_count", {"lets", "3", "∞"}, a.call()));
  ValueScopePtr scope = a.scope();
  for (std::size_t k = 0; k + 1 < n; k += 2) {
    auto name = binding_name(a.node(k));
    if (!name) return fail(name.error());
    // Each value sees the names bound before it: lets(a, 2, b, a + 1, a * b) binds b to 3 and
    // gives 6.
    auto v = a.eval_in(a.node(k + 1), scope);
    if (!v) return v;
    scope = ValueScope::bind_value(std::move(scope), std::move(*name), std::move(*v));
  }
  // The body is evaluated last, in the scope holding all the bindings.
  return a.eval_in(a.node(n - 1), scope);
}

constexpr std::array<RuleEntry, 14> kLogicRules{{
    {"if", rule_if},
    {"ifs", rule_ifs},
    {"and", rule_and_or},
    {"or", rule_and_or},
    {"not", rule_not},
    {"empty", rule_empty},
    {"equal", rule_compare},
    {"unequal", rule_compare},
    {"larger", rule_compare},
    {"largerEq", rule_compare},
    {"smaller", rule_compare},
    {"smallerEq", rule_compare},
    {"let", rule_let},
    {"lets", rule_lets},
}};

}  // namespace

std::span<const RuleEntry> logic_rules() { return kLogicRules; }

}  // namespace plumwick::formula::builtins
