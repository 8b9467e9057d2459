// List built-ins: picking by position, reversing, sorting (by value or by a
// key expression), removing duplicates, membership, flattening, and the
// functions that evaluate an expression for every element.
#include <array>
#include <unordered_set>

#include "engine/db/formula/dispatch.h"
#include "engine/db/formula/ops.h"
#include "engine/db/formula/order.h"
#include "engine/db/values.h"

namespace plumwick::formula::builtins {

namespace {

using R = FormulaResult<Value>;
using K = Value::Kind;

// Picks by zero-based position, with negative positions counted from the end. An empty position or
// one outside the list gives empty, not an error.
R rule_at(CallArgs& a, std::string_view) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  auto pos = a.arg_int(1);
  if (!pos) return fail(pos.error());
  if (!*pos) return Value{};
  std::int64_t p = **pos;
  const auto n = static_cast<std::int64_t>(list->size());
  // For three elements, -1 becomes 2, the last one, while -4 becomes -1 and is caught by the range
  // test below.
  if (p < 0) p += n;
  if (p < 0 || p >= n) return Value{};
  return std::move((*list)[static_cast<std::size_t>(p)]);
}

// An empty list has to return before front() or back(), which are undefined on an empty vector.
R rule_first_last(CallArgs& a, std::string_view name) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  if (list->empty()) return Value{};
  return std::move(name == "first" ? list->front() : list->back());
}

R rule_reverse(CallArgs& a, std::string_view) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  std::reverse(list->begin(), list->end());
  return Value::of_list(std::move(*list));
}

// Sorts by the values themselves, or by keys when a second argument is given. Each key is computed
// once per element up front, so the key expression is not run again for every comparison.
R rule_sort(CallArgs& a, std::string_view) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  // The work is charged by list length before any sorting or key evaluation starts.
  if (auto w = charge_work(a.ctx(), list->size(), a.call()); !w) return fail(w.error());
  if (a.count() < 2) return Value::of_list(sort_values(std::move(*list), a.zone()));
  std::vector<Value> keys;
  keys.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    // The element is not moved out, because sort_by_keys still needs the whole list after the keys
    // are known.
    auto key = a.run_lambda((*list)[i], i);
    if (!key) return key;
    // All keys are alive together until the sort ends, so each is charged as soon as it is made.
    if (auto m = charge_memory(a.ctx(), *key, a.call()); !m) return fail(m.error());
    keys.push_back(std::move(*key));
  }
  return Value::of_list(sort_by_keys(*list, keys, a.zone()));
}

// Two values are duplicates when value_key gives them the same text. The first of each stays and
// the order is kept: 3, 1, 3 becomes 3, 1.
R rule_unique(CallArgs& a, std::string_view) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  std::unordered_set<std::string> seen;
  std::vector<Value> out;
  for (Value& v : *list)
    if (seen.insert(db::values::value_key(v, db::dates::zone_for(a.zone()))).second) out.push_back(std::move(v));
  return Value::of_list(std::move(out));
}

R rule_includes(CallArgs& a, std::string_view) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  // The needle is evaluated even for an empty list, so an error in it is still reported.
  auto needle = a.arg(1);
  if (!needle) return needle;
  for (const Value& v : *list)
    if (values_equal(v, *needle, a.zone())) return Value::of_boolean(true);
  return Value::of_boolean(false);
}

R rule_flat(CallArgs& a, std::string_view) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  auto flat = list_result(flatten_values(*list), a.call());
  if (!flat) return flat;
  if (auto m = charge_memory(a.ctx(), *flat, a.call()); !m) return fail(m.error());
  return flat;
}

// Evaluates the expression for each element with its index. The first error ends the loop and
// becomes the result.
R rule_map(CallArgs& a, std::string_view) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  std::vector<Value> out;
  out.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    // The element can be moved out, since its slot is not read again.
    auto v = a.run_lambda(std::move((*list)[i]), i);
    if (!v) return v;
    // Charging inside the loop stops a growing result before the remaining elements are evaluated.
    if (auto m = charge_memory(a.ctx(), *v, a.call()); !m) return fail(m.error());
    out.push_back(std::move(*v));
  }
  return list_result(std::move(out), a.call());
}

// The condition of element i: the lambda's value as a boolean at argument 2.
FormulaResult<bool> condition(CallArgs& a, const Value& element, std::size_t i) {
  auto v = a.run_lambda(element, i);
  if (!v) return fail(v.error());
  // Conversion errors are placed at the condition expression, not at the list.
  return as_bool(*v, a.node(1));
}

// One loop serves six functions. `find`, `findIndex` and `some` return at the first true condition
// and `every` at the first false one, so later elements are not evaluated; `filter` and `count` go
// through the whole list and collect indexes.
R rule_conditions(CallArgs& a, std::string_view name) {
  auto list = a.arg_list();
  if (!list) return fail(list.error());
  // Without a condition, `count` counts the elements that are not empty: 1, empty, 2 gives 2.
  if (name == "count" && a.count() < 2) {
    double n = 0;
    for (const Value& v : *list) n += v.kind != K::empty;
    return Value::of_number(n);
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto c = condition(a, (*list)[i], i);
    if (!c) return fail(c.error());
    // `every` must leave the iteration here, as the code below treats a true condition as a hit.
    if (name == "every") {
      if (!*c) return Value::of_boolean(false);
      continue;
    }
    if (!*c) continue;
    if (name == "find") return std::move((*list)[i]);
    if (name == "findIndex") return Value::of_number(static_cast<double>(i));
    if (name == "some") return Value::of_boolean(true);
    kept.push_back(i);
  }
  // Reached when nothing ended the loop early. For an empty list `every` is therefore true, `some`
  // false and `findIndex` -1. `find` returns empty, which looks the same as having found an empty
  // element.
  if (name == "every") return Value::of_boolean(true);
  if (name == "find") return Value{};
  if (name == "findIndex") return Value::of_number(-1);
  if (name == "some") return Value::of_boolean(false);
  if (name == "count") return Value::of_number(static_cast<double>(kept.size()));
  // What remains is `filter`; the kept indexes ascend, so they name the elements in list order.
  return Value::of_list(gather(*list, kept));
}

// A name added for rule_conditions needs its own branches there, otherwise it behaves like
// `filter`.
constexpr std::array<RuleEntry, 15> kListRules{{
    {"at", rule_at},
    {"first", rule_first_last},
    {"last", rule_first_last},
    {"reverse", rule_reverse},
    {"sort", rule_sort},
    {"unique", rule_unique},
    {"includes", rule_includes},
    {"flat", rule_flat},
    {"map", rule_map},
    {"filter", rule_conditions},
    {"find", rule_conditions},
    {"findIndex", rule_conditions},
    {"some", rule_conditions},
    {"every", rule_conditions},
    {"count", rule_conditions},
}};

}  // namespace

std::span<const RuleEntry> list_rules() { return kListRules; }

}  // namespace plumwick::formula::builtins
