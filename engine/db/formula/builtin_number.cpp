// The function forms of the arithmetic operators, one-argument mathematical
// functions, rounding, aggregates over numbers and lists, the constants and
// `toNumber`.
#include <array>
#include <cmath>
#include <limits>

#include "engine/db/formula/dispatch.h"
#include "engine/db/formula/ops.h"
#include "engine/db/formula/order.h"

namespace plumwick::formula::builtins {

namespace {

using R = FormulaResult<Value>;
using K = Value::Kind;

// Uses operator_form like rule_compare, so a function form and its operator share one
// implementation. The last case stands for pow.
R rule_operator(CallArgs& a, std::string_view name) {
  const std::string_view op = name == "add"        ? "+"
                              : name == "subtract" ? "-"
                              : name == "multiply" ? "*"
                              : name == "divide"   ? "/"
                              : name == "mod"      ? "%"
                                                   : "^";
  return operator_form(a, op);
}

// Arguments outside a function's domain are not caught here: sqrt of -1 is NaN and ln of 0 is
// negative infinity, and rule_unary hands them to number_result. The square root is the fallback
// for a name not listed.
double apply_unary(std::string_view name, double x) {
  if (name == "unaryMinus") return -x;
  if (name == "unaryPlus") return x;
  if (name == "abs") return std::fabs(x);
  if (name == "cbrt") return std::cbrt(x);
  if (name == "ceil") return std::ceil(x);
  if (name == "floor") return std::floor(x);
  if (name == "exp") return std::exp(x);
  if (name == "ln") return std::log(x);
  if (name == "log10") return std::log10(x);
  // Natural logarithm divided by ln 2; for 8 that is about 2.0794 / 0.6931, or 3.
  if (name == "log2") return std::log(x) / 0.6931471805599453;
  // When x is neither below nor above zero it is returned itself, which keeps NaN and the sign of
  // a zero.
  if (name == "sign") return x < 0 ? -1 : x > 0 ? 1 : x;
  return std::sqrt(x);
}

R rule_unary(CallArgs& a, std::string_view name) {
  auto x = a.arg_number(0);
  if (!x) return fail(x.error());
  if (!*x) return Value{};
  return number_result(apply_unary(name, **x), a.call());
}

// Scales by a power of ten, rounds to a whole number and scales back. A missing or empty second
// argument leaves the factor at 1.
R rule_round(CallArgs& a, std::string_view) {
  auto x = a.arg_number(0);
  if (!x) return fail(x.error());
  if (!*x) return Value{};
  double factor = 1;
  if (a.count() > 1) {
    auto places = a.arg_int(1);
    if (!places) return fail(places.error());
    // Negative places round to the left of the decimal point: 1234 with -2 gives 12.34, then 12,
    // then 1200. Places beyond 15 either way are treated as 15.
    if (*places) factor = std::pow(10.0, static_cast<double>(std::clamp<std::int64_t>(**places, -15, 15)));
  }
  // Halves go up toward positive infinity, so 2.5 becomes 3 and -2.5 becomes -2. With one place,
  // 1.25 becomes 12.5, then 13, then 1.3.
  return number_result(std::floor(**x * factor + 0.5) / factor, a.call());
}

// The numbers of all arguments: numbers, and the numbers of lists; empty
// values skipped; any other kind "type_mismatch" at its argument.
FormulaResult<std::vector<double>> collect_numbers(CallArgs& a) {
  // Goes exactly one level deep: a list inside a list is not a number and fails. An error about an
  // element points at the argument holding the list.
  std::vector<double> out;
  for (std::size_t k = 0; k < a.count(); ++k) {
    auto v = a.arg(k);
    if (!v) return fail(v.error());
    if (v->kind == K::empty) continue;
    if (v->kind == K::number) {
      out.push_back(v->number);
      continue;
    }
    if (v->kind != K::list) return fail(expect_number_at(a, k, *v));
    for (const Value& e : v->list) {
      if (e.kind == K::empty) continue;
      if (e.kind != K::number) return fail(expect_number_at(a, k, e));
      out.push_back(e.number);
    }
  }
  return out;
}

// All aggregates work on the same flat vector of numbers. If nothing but empty values was passed
// the result is empty, for `sum` as well, not 0.
R rule_aggregate(CallArgs& a, std::string_view name) {
  auto numbers = collect_numbers(a);
  if (!numbers) return fail(numbers.error());
  std::vector<double>& xs = *numbers;
  if (xs.empty()) return Value{};
  double r = 0;
  if (name == "sum" || name == "mean" || name == "average") {
    // Starting from -0.0 keeps a sum of negative zeros negative; adding them to +0.0 would give
    // +0.0.
    r = -0.0;
    for (double x : xs) r += x;
    // The divisor counts only the collected numbers: 2, empty, 4 has a mean of 3.
    if (name != "sum") r /= static_cast<double>(xs.size());
  } else if (name == "median") {
    // NaN has no place in an ordering, so it is removed before sorting. If nothing else was there,
    // the result is NaN again.
    std::erase_if(xs, [](double x) { return std::isnan(x); });
    if (xs.empty()) return number_result(std::numeric_limits<double>::quiet_NaN(), a.call());
    sort_numbers(xs);
    const std::size_t n = xs.size();
    // For 1, 2, 3, 10 the middle pair gives (2 + 3) * 0.5 = 2.5; for three numbers, index 1 is the
    // middle.
    r = n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) * 0.5;
  } else if (name == "min") {
    // Comparing with NaN is false, so a NaN never replaces the running value, here or in the
    // branch for `max`.
    r = std::numeric_limits<double>::infinity();
    for (double x : xs)
      if (x < r) r = x;
  } else {
    r = -std::numeric_limits<double>::infinity();
    for (double x : xs)
      if (x > r) r = x;
  }
  return number_result(r, a.call());
}

R rule_pi(CallArgs&, std::string_view) { return Value::of_number(3.141592653589793); }
R rule_e(CallArgs&, std::string_view) { return Value::of_number(2.718281828459045); }

R rule_to_number(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  return to_number(*v, a.zone());
}

// Unary names must match the strings in apply_unary, and operator names those in rule_operator,
// since both end in a fallback instead of an error.
constexpr std::array<RuleEntry, 28> kNumberRules{{
    {"add", rule_operator},     {"subtract", rule_operator},  {"multiply", rule_operator},
    {"divide", rule_operator},  {"mod", rule_operator},       {"pow", rule_operator},
    {"unaryMinus", rule_unary}, {"unaryPlus", rule_unary},    {"abs", rule_unary},
    {"cbrt", rule_unary},       {"ceil", rule_unary},         {"floor", rule_unary},
    {"exp", rule_unary},        {"ln", rule_unary},           {"log10", rule_unary},
    {"log2", rule_unary},       {"sign", rule_unary},         {"sqrt", rule_unary},
    {"round", rule_round},      {"sum", rule_aggregate},      {"mean", rule_aggregate},
    {"average", rule_aggregate}, {"median", rule_aggregate},  {"min", rule_aggregate},
    {"max", rule_aggregate},    {"pi", rule_pi},              {"e", rule_e},
    {"toNumber", rule_to_number},
}};

}  // namespace

std::span<const RuleEntry> number_rules() { return kNumberRules; }

}  // namespace plumwick::formula::builtins
