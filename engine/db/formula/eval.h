// Evaluating a compiled formula for one row: the syntax tree is walked
// directly, property values come from the caller's row accessor, referenced
// formula properties are evaluated once per row (with ring detection), and
// built-in calls receive their arguments unevaluated. Every evaluation is
// bounded by work, depth, list and text limits; a failure becomes an error
// value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/db/formula/compile.h"
#include "engine/db/formula/display.h"
#include "engine/db/formula/expr.h"
#include "engine/db/formula/value.h"

namespace plumwick::formula {

// What an evaluation reads of the row it stands for.
class RowAccess {
 public:
  virtual ~RowAccess() = default;
  // A property's value by id (or by the reference text when the formula's
  // table has no entry for it); empty when the row has none.
  virtual Value value(std::string_view key) = 0;
  // The current time of this evaluation, in Unix milliseconds.
  virtual std::int64_t now() = 0;
  // The IANA zone of this evaluation.
  virtual std::string time_zone() = 0;
  // The id of the row's own page.
  virtual std::string row_id() = 0;
  virtual std::optional<std::string> person_name(const std::string& person_id) = 0;
  // A property of another page by name; empty when it cannot be read.
  virtual Value page_property(std::string_view page_id, std::string_view name) = 0;
};

// Names bound to values during evaluation (`let`, `lets`, and `current` and
// `index` of list expressions); inner bindings share the outer chain.
struct ValueScope {
  std::string name;
  Value value;
  std::shared_ptr<const ValueScope> parent;

  static std::shared_ptr<const ValueScope> bind_value(std::shared_ptr<const ValueScope> parent, std::string name,
                                                      Value value);
  // The innermost binding of `name`, if any.
  static const Value* lookup(const std::shared_ptr<const ValueScope>& scope, std::string_view name);
};
using ValueScopePtr = std::shared_ptr<const ValueScope>;

// The state of one evaluation of one formula for one row; referenced
// formula properties share it.
struct EvalContext {
  explicit EvalContext(RowAccess& row);
  EvalContext(const EvalContext&) = delete;  // `names` refers to this context
  EvalContext& operator=(const EvalContext&) = delete;

  RowAccess& access;
  std::vector<std::string> chain;
  std::unordered_map<std::string, Value> memo;
  std::uint64_t work = 0;
  std::uint64_t built_bytes = 0;  // see charge_memory
  std::uint32_t depth = 0;
  std::string zone;
  PersonNames names;  // display names through the accessor
};

// The formula's value for the row, or an error value. `work_spent`, when
// given, receives the work units the evaluation used.
Value evaluate(const CompiledFormula& formula, RowAccess& row, std::uint64_t* work_spent = nullptr);

FormulaResult<Value> eval_expr(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                               const ValueScopePtr& scope);
FormulaResult<Value> eval_binary(EvalContext& ctx, std::string_view op, const Value& left, const Value& right,
                                 const Expr& node, const Expr& left_node, const Expr& right_node);
FormulaResult<Value> eval_prop_ref(EvalContext& ctx, const std::string& text, const Expr& node,
                                   const CompiledFormula& refs);
FormulaResult<Value> eval_call(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                               const ValueScopePtr& scope);

// Adds work units; past the limit, "limit" at `node`.
FormulaResult<void> charge_work(EvalContext& ctx, std::uint64_t units, const Expr& node);

// The text one evaluation may gather into the lists it builds from many
// values (list literals, map, concat, flat, sort keys), counting 32 bytes
// for each element besides its texts: past it, "limit" at `node`. The list
// and text limits bound each value; this bounds their product, so that a
// list of long texts cannot exhaust the machine.
inline constexpr std::uint64_t kMaxBuiltBytes = 64ull << 20;
FormulaResult<void> charge_memory(EvalContext& ctx, const Value& built, const Expr& node);

}  // namespace plumwick::formula
