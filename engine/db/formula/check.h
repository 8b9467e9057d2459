// Static checking of a formula's tree: every node gets a Type, property
// references are resolved (compiling referenced formula properties, with
// ring and depth detection) and built-in calls are typed by their rules.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/db/formula/builtins.h"
#include "engine/db/formula/compile.h"
#include "engine/db/formula/expr.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula {

using ScopePtr = std::shared_ptr<const Scope>;

// The state of checking one formula.
struct CheckContext {
  SchemaContext* schema = nullptr;
  std::vector<std::string> id_chain;
  std::vector<std::string> name_chain;
  std::unordered_map<std::string, Reference> refs;
};

// The type of `node` in `scope`, or the first error.
FormulaResult<Type> check(CheckContext& ctx, const Expr& node, const ScopePtr& scope);
// Checks `node` and requires one of `allowed` (tried in order); otherwise
// "type_mismatch" (the allowed names joined by "|", the found kind) at it.
FormulaResult<Type> expect_type(CheckContext& ctx, const Expr& node, const ScopePtr& scope,
                                std::span<const Type> allowed);
FormulaResult<Type> check_expect(CheckContext& ctx, const Expr& node, const ScopePtr& scope,
                                 std::initializer_list<Type> allowed);
// Checks both and gives their common type; without one, "type_mismatch"
// (the first's kind, the second's kind) at the second.
FormulaResult<Type> check_pair(CheckContext& ctx, const Expr& first, const Expr& second, const ScopePtr& scope);

// The type of a reference to `prop` made by `node`, filling the reference
// table.
FormulaResult<Type> reference_type(CheckContext& ctx, const PropDef& prop, const Expr& node);

// "arg_count" (name, minimum, maximum or "∞") at the call's name.
FormulaError arg_count_error(const Expr& call, const builtins::BuiltinInfo& info);

// What the typing rule of one built-in call works with: the argument nodes,
// each typed at most once on request, in the call's scope.
class CallTyping {
 public:
  CallTyping(CheckContext& ctx, const Expr& call, ScopePtr scope);

  std::size_t count() const { return args_.size(); }
  const Expr& arg(std::size_t i) const { return args_[i]; }
  const Expr& call() const { return call_; }
  CheckContext& context() { return ctx_; }
  const ScopePtr& scope() const { return scope_; }

  // The type of argument i (from 0), checked on first request.
  FormulaResult<Type> arg_type(std::size_t i);
  // Argument i's type tested against `allowed` in order.
  FormulaResult<Type> expect_arg(std::size_t i, std::initializer_list<Type> allowed);
  // Argument 0 required to be a list; its element type (any for an
  // argument of type any or empty).
  FormulaResult<Type> list_element_type();
  // Argument 1 typed afresh with `current` bound to `element` and `index`
  // to number.
  FormulaResult<Type> lambda_body_type(const Type& element);

 private:
  CheckContext& ctx_;
  const Expr& call_;
  const std::vector<Expr>& args_;
  ScopePtr scope_;
  std::vector<std::optional<Type>> slots_;
};

}  // namespace plumwick::formula
