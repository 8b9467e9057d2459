// The arguments of one built-in call: each is evaluated when the built-in
// first reads it, in the form it asks for, and remembered for the rest of the
// call. The readers that hand over a text, date or list take it without a
// copy when it was not read before; list built-ins evaluate their second argument once per element with
// `current` and `index` bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/formula/eval.h"

namespace plumwick::formula {

class CallArgs {
 public:
  CallArgs(EvalContext& ctx, const Expr& call, const CompiledFormula& refs, ValueScopePtr scope);

  EvalContext& ctx() const { return ctx_; }
  const Expr& call() const { return call_; }
  const Expr& node(std::size_t i) const { return call_.args()[i]; }
  std::size_t count() const { return call_.args().size(); }
  const ValueScopePtr& scope() const { return scope_; }
  const std::string& zone() const { return ctx_.zone; }

  FormulaResult<Value> arg(std::size_t i);
  // Empty is absent; a number its value; else "type_mismatch" ("number").
  FormulaResult<std::optional<double>> arg_number(std::size_t i);
  // As a number, NaN absent too, clamped to ±1,000,000,000 and truncated.
  FormulaResult<std::optional<std::int64_t>> arg_int(std::size_t i);
  FormulaResult<bool> arg_bool(std::size_t i);
  FormulaResult<std::optional<DateValue>> arg_date(std::size_t i);
  // Empty is the empty text; other kinds than text "type_mismatch" ("text").
  FormulaResult<std::string> arg_text(std::size_t i);
  // The first argument as elements: empty none, a list its elements, any
  // other value itself.
  FormulaResult<std::vector<Value>> arg_list();
  // The second argument evaluated with `current` and `index` bound.
  FormulaResult<Value> run_lambda(Value element, std::size_t index);
  // A node evaluated in a given scope (the binding built-ins).
  FormulaResult<Value> eval_in(const Expr& node, const ValueScopePtr& scope);

 private:
  EvalContext& ctx_;
  const Expr& call_;
  const CompiledFormula& refs_;
  // Argument i evaluated and handed over: its remembered value when it was
  // read before, else the value itself, which is then no longer remembered.
  FormulaResult<Value> take(std::size_t i);

  ValueScopePtr scope_;
  std::vector<std::optional<Value>> slots_;
};

// The date as built by a built-in, or "invalid_date" (no args) at `node`
// when its start does not read or its local year lies outside -9999…9999.
FormulaResult<Value> check_date(std::string_view zone, Value date, const Expr& node);

}  // namespace plumwick::formula
