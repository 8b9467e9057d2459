/*
 * Evaluates a built-in's arguments on demand and converts them to the kind asked for. Number and
 * boolean readers go through `arg`, which fills `slots_`; text, date and list readers go through
 * `take`, which reads `slots_` but never fills it. Errors pass up unchanged, and a kind mismatch
 * is reported at the argument's own node.
 */
#include "engine/db/formula/args.h"

#include <algorithm>
#include <cmath>

#include "engine/db/formula/datemath.h"

namespace plumwick::formula {

namespace {

std::string kind_name(const Value& v) { return std::string(value_kind_name(v)); }

}  // namespace

// The context, call and references are held by reference and must outlive this object.
CallArgs::CallArgs(EvalContext& ctx, const Expr& call, const CompiledFormula& refs, ValueScopePtr scope)
    : ctx_(ctx), call_(call), refs_(refs), scope_(std::move(scope)), slots_(call.args().size()) {}

// Only a success is stored, so a failed argument is evaluated again on the next read. The index
// must be below `count()`.
FormulaResult<Value> CallArgs::arg(std::size_t i) {
  if (slots_[i]) return *slots_[i];
  auto v = eval_expr(ctx_, node(i), refs_, scope_);
  if (v) slots_[i] = *v;
  return v;
}

// A remembered value is returned as a copy, so callers may move from the result without emptying
// the slot.
FormulaResult<Value> CallArgs::take(std::size_t i) {
  if (slots_[i]) return *slots_[i];
  return eval_expr(ctx_, node(i), refs_, scope_);
}

FormulaResult<std::optional<double>> CallArgs::arg_number(std::size_t i) {
  auto v = arg(i);
  if (!v) return fail(v.error());
  return as_number(*v, node(i));
}

FormulaResult<std::optional<std::int64_t>> CallArgs::arg_int(std::size_t i) {
  auto n = arg_number(i);
  if (!n) return fail(n.error());
  // NaN has to go first: clamping would let it through, and its cast to an integer is undefined.
  if (!*n || std::isnan(**n)) return std::optional<std::int64_t>();
  // 3e9 gives 1000000000 and -2.7 gives -2.
  const double clamped = std::clamp(**n, -1e9, 1e9);
  return std::optional<std::int64_t>(static_cast<std::int64_t>(clamped));
}

FormulaResult<bool> CallArgs::arg_bool(std::size_t i) {
  auto v = arg(i);
  if (!v) return fail(v.error());
  return as_bool(*v, node(i));
}

FormulaResult<std::optional<DateValue>> CallArgs::arg_date(std::size_t i) {
  auto v = take(i);
  if (!v) return fail(v.error());
  if (v->kind == Value::Kind::empty) return std::optional<DateValue>();
  if (v->kind == Value::Kind::date) return std::optional<DateValue>(std::move(*v->date));
  return fail(FormulaError::at("type_mismatch", {"date", kind_name(*v)}, node(i)));
}

FormulaResult<std::string> CallArgs::arg_text(std::size_t i) {
  auto v = take(i);
  if (!v) return fail(v.error());
  if (v->kind == Value::Kind::empty) return std::string();
  if (v->kind == Value::Kind::text) return std::move(v->text);
  return fail(FormulaError::at("type_mismatch", {"text", kind_name(*v)}, node(i)));
}

FormulaResult<std::vector<Value>> CallArgs::arg_list() {
  auto v = take(0);
  if (!v) return fail(v.error());
  if (v->kind == Value::Kind::empty) return std::vector<Value>();
  if (v->kind == Value::Kind::list) return std::move(v->list);
  return std::vector<Value>{std::move(*v)};
}

FormulaResult<Value> CallArgs::run_lambda(Value element, std::size_t index) {
  if (auto w = charge_work(ctx_, 1, call_); !w) return fail(w.error());
  ValueScopePtr inner = ValueScope::bind_value(scope_, "current", std::move(element));
  inner = ValueScope::bind_value(std::move(inner), "index", Value::of_number(static_cast<double>(index)));
  // Evaluated directly, since `arg` would return the first element's result for every later one.
  return eval_expr(ctx_, node(1), refs_, inner);
}

FormulaResult<Value> CallArgs::eval_in(const Expr& n, const ValueScopePtr& scope) {
  return eval_expr(ctx_, n, refs_, scope);
}

FormulaResult<Value> check_date(std::string_view zone, Value date, const Expr& node) {
  const auto start = dates::start_instant(*date.date, zone);
  if (start) {
    // The year is the local one: 9999-12-31 23:30 UTC seen at +01:00 falls in year 10000 and
    // fails.
    const std::int32_t year = db::dates::local_of(*start).day.year;
    if (year >= -9999 && year <= 9999) return date;
  }
  return fail(FormulaError::at("invalid_date", {}, node));
}

}  // namespace plumwick::formula
