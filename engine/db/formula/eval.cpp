/*
 * Evaluates a checked formula tree for one row by recursion over its nodes. evaluate makes an
 * EvalContext, and eval_expr is the gate for each node: it charges work and depth, then eval_node
 * picks the function for the node's kind. Calls go on to the built-in dispatch, and references to
 * the row or to another compiled formula, which runs in the same context. The limits, the memo of
 * finished formula properties and the chain of those in progress are therefore shared by the whole
 * evaluation. The first error ends it and is returned as an error value.
 */
#include "engine/db/formula/eval.h"

#include <algorithm>
#include <cmath>

#include "engine/db/formula/args.h"
#include "engine/db/formula/builtins.h"
#include "engine/db/formula/dispatch.h"
#include "engine/db/formula/order.h"
#include "engine/db/values.h"

namespace plumwick::formula {

namespace {

using K = Value::Kind;
using E = Expr::Kind;

constexpr double kE = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

FormulaError err(std::string code, std::vector<std::string> args, const Expr& node) {
  return FormulaError::at(std::move(code), std::move(args), node);
}

std::string kind(const Value& v) { return std::string(value_kind_name(v)); }

// The bytes charge_memory counts for a value.
std::uint64_t value_bytes(const Value& v) {
  // A flat 32 per value plus its texts, with list elements counted in full: a list of two 3-byte
  // texts with empty titles counts 32 + 2 * 35 = 102.
  std::uint64_t n = 32 + v.text.size() + v.title->size();
  for (const Value& e : v.list) n += value_bytes(e);
  return n;
}

// Restores the depth counter on every return.
struct DepthGuard {
  // eval_expr raises the counter before it makes the guard; the guard only takes that step back.
  std::uint32_t& depth;
  ~DepthGuard() { --depth; }
};

// Each node kind is evaluated in a frame of its own, so that a deep
// evaluation keeps only the locals of the kinds it passes through.
[[gnu::noinline]] FormulaResult<Value> eval_list(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                                                 const ValueScopePtr& scope) {
  std::vector<Value> items;
  items.reserve(node.items().size());
  for (const Expr& item : node.items()) {
    auto v = eval_expr(ctx, item, refs, scope);
    if (!v) return v;
    // Each item is charged with all it contains, so nested lists are charged again at each level:
    // for [[1]] the inner list charges 32 for the number and the outer one 64 for the inner list.
    if (auto m = charge_memory(ctx, *v, node); !m) return fail(m.error());
    items.push_back(std::move(*v));
  }
  return list_result(std::move(items), node);
}

[[gnu::noinline]] FormulaResult<Value> eval_name(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                                                 const ValueScopePtr& scope) {
  // The order decides what a name means: a bound name hides the constants, and the constants hide
  // properties. A property called "e" can still be reached as prop("e").
  if (const Value* bound = ValueScope::lookup(scope, node.name())) return *bound;
  if (node.name() == "e") return Value::of_number(kE);
  if (node.name() == "pi") return Value::of_number(kPi);
  return eval_prop_ref(ctx, node.name(), node, refs);
}

[[gnu::noinline]] FormulaResult<Value> eval_prefix(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                                                   const ValueScopePtr& scope) {
  auto v = eval_expr(ctx, node.operand(), refs, scope);
  if (!v) return v;
  if (node.op() == "not" || node.op() == "!") {
    auto b = as_bool(*v, node.operand());
    if (!b) return fail(b.error());
    return Value::of_boolean(!*b);
  }
  if (node.op() == "+" || node.op() == "-") {
    auto n = as_number(*v, node.operand());
    if (!n) return fail(n.error());
    // An operand that converts without error but yields no number gives an empty value rather than
    // 0.
    if (!*n) return Value{};
    return number_result(node.op() == "-" ? -**n : **n, node);
  }
  return fail(err("unexpected_char", {node.op()}, node));
}

// A condition of "and", "or" or the conditional: its value as a boolean.
[[gnu::noinline]] FormulaResult<bool> eval_condition(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                                                     const ValueScopePtr& scope) {
  auto v = eval_expr(ctx, node, refs, scope);
  if (!v) return fail(v.error());
  return as_bool(*v, node);
}

[[gnu::noinline]] FormulaResult<Value> eval_infix(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                                                  const ValueScopePtr& scope) {
  if (node.op() == "or" || node.op() == "and") {
    const bool is_or = node.op() == "or";
    auto l = eval_condition(ctx, node.left(), refs, scope);
    if (!l) return fail(l.error());
    // One test serves both operators: a true left side settles "or" and a false one settles "and".
    // The right side is then not evaluated, so it can neither fail nor cost work. Otherwise the
    // right side alone is the result.
    if (*l == is_or) return Value::of_boolean(is_or);
    auto r = eval_condition(ctx, node.right(), refs, scope);
    if (!r) return fail(r.error());
    return Value::of_boolean(*r);
  }
  // Unlike "and" and "or", the other operators need both sides, and an error on the left is
  // returned before the right is evaluated.
  auto l = eval_expr(ctx, node.left(), refs, scope);
  if (!l) return l;
  auto r = eval_expr(ctx, node.right(), refs, scope);
  if (!r) return r;
  return eval_binary(ctx, node.op(), *l, *r, node, node.left(), node.right());
}

FormulaResult<Value> eval_node(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                               const ValueScopePtr& scope) {
  switch (node.kind) {
    case E::Number: return Value::of_number(node.number);
    case E::Text: return Value::of(K::text, node.text);
    case E::Bool: return Value::of_boolean(node.boolean);
    case E::List: return eval_list(ctx, node, refs, scope);
    case E::Name: return eval_name(ctx, node, refs, scope);
    case E::Prop: return eval_prop_ref(ctx, node.name(), node, refs);
    case E::Call: return eval_call(ctx, node, refs, scope);
    case E::Prefix: return eval_prefix(ctx, node, refs, scope);
    case E::Infix: return eval_infix(ctx, node, refs, scope);
    case E::Cond: {
      auto c = eval_condition(ctx, node.cond(), refs, scope);
      if (!c) return fail(c.error());
      // Only the chosen branch runs, so a condition can guard a division by zero in the other one.
      return eval_expr(ctx, *c ? node.then() : node.otherwise(), refs, scope);
    }
  }
  return fail(err("unexpected_char", {node.text}, node));
}

// The method form receiver.prop("name"): a property of another page.
[[gnu::noinline]] FormulaResult<Value> eval_page_prop(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                                                      const ValueScopePtr& scope) {
  const auto& args = node.args();
  // The receiver is the first argument and is evaluated before the rest is looked at, so its own
  // error comes first.
  auto receiver = args.empty() ? FormulaResult<Value>(Value{}) : eval_expr(ctx, args[0], refs, scope);
  if (!receiver) return receiver;
  // The name must be a text literal in the source; an expression that would yield text is refused,
  // even when the receiver is empty.
  if (args.size() < 2 || args[1].kind != E::Text) return fail(err("expected", {"prop(\"…\")"}, node));
  const std::string& literal = args[1].text;
  if (receiver->kind == K::empty) return Value{};
  if (receiver->kind != K::page) return fail(err("type_mismatch", {"page", kind(*receiver)}, node));
  Value v = ctx.access.page_property(receiver->text, literal);
  if (v.kind == K::error) return fail(err("property_error", {literal}, node));
  return v;
}

// A referenced formula property, evaluated in the same context.
[[gnu::noinline]] FormulaResult<Value> eval_formula_ref(EvalContext& ctx, const Reference& ref, const Expr& node) {
  // The chain holds the ids of the formula properties now being evaluated. With a and b in it, a
  // reference back to a reports the ring a, b, a. evaluate does not enter the outermost formula
  // itself.
  if (std::find(ctx.chain.begin(), ctx.chain.end(), ref.prop_id) != ctx.chain.end()) {
    std::vector<std::string> ring = ctx.chain;
    ring.push_back(ref.prop_id);
    return fail(err("cycle", std::move(ring), node));
  }
  ctx.chain.push_back(ref.prop_id);
  // The referenced tree runs with its own reference table and a null scope, so names bound around
  // the reference, such as a lambda's, are not visible inside it.
  FormulaResult<Value> v = ref.formula->tree
                               ? eval_expr(ctx, *ref.formula->tree, *ref.formula, nullptr)
                               : FormulaResult<Value>(fail(err("property_error", {ref.prop_name}, node)));
  // Done on success and on failure alike. An id left behind would make a second, harmless
  // reference to the same property look like a ring.
  std::erase(ctx.chain, ref.prop_id);
  if (!v) {
    const std::string& code = v.error().code;
    // Depth, ring and limit errors keep their code, since they concern the whole evaluation.
    // Others become "property_error" at the reference, because their positions belong to the other
    // formula's source.
    if (code == "too_deep" || code == "cycle" || code == "limit") return v;
    return fail(err("property_error", {ref.prop_name}, node));
  }
  // Only successes are remembered; a failed property is evaluated again at its next reference. The
  // memo belongs to the context, so it does not outlast one evaluate call.
  ctx.memo.emplace(ref.prop_id, *v);
  return v;
}

}  // namespace

std::shared_ptr<const ValueScope> ValueScope::bind_value(std::shared_ptr<const ValueScope> parent, std::string name,
                                                         Value value) {
  // Binding adds a link in front and leaves the parent as it was, so several scopes can share one
  // parent, and each keeps its parents alive.
  return std::make_shared<const ValueScope>(ValueScope{std::move(name), std::move(value), std::move(parent)});
}

// Searches from the innermost binding outward, so an inner name hides an outer one. The pointer is
// valid only while the scope is.
const Value* ValueScope::lookup(const std::shared_ptr<const ValueScope>& scope, std::string_view name) {
  for (const ValueScope* s = scope.get(); s; s = s->parent.get())
    if (s->name == name) return &s->value;
  return nullptr;
}

EvalContext::EvalContext(RowAccess& row) : access(row), zone(row.time_zone()) {
  // The function captures this, so the context has to stay where it was built: a copy would still
  // ask through the original object.
  names = [this](const std::string& id) { return access.person_name(id); };
}

FormulaResult<void> charge_work(EvalContext& ctx, std::uint64_t units, const Expr& node) {
  ctx.work += units;
  // Spending exactly kMaxWork is allowed and the next unit fails. The total is not reduced on
  // failure, so later charges fail as well.
  if (ctx.work > static_cast<std::uint64_t>(kMaxWork)) return fail(err("limit", {}, node));
  return {};
}

FormulaResult<void> charge_memory(EvalContext& ctx, const Value& built, const Expr& node) {
  // A running total of everything built, not of what is still held: dropping a value gives nothing
  // back.
  ctx.built_bytes += value_bytes(built);
  if (ctx.built_bytes > kMaxBuiltBytes) return fail(err("limit", {}, node));
  return {};
}

Value evaluate(const CompiledFormula& formula, RowAccess& row, std::uint64_t* work_spent) {
  // A new context for each call means that no work count, memo or chain carries over from one row
  // to the next.
  EvalContext ctx(row);
  Value result;
  if (!formula.tree) {
    result = Value::of_error(FormulaError{"empty", {}, -1, -1});
  } else {
    auto v = eval_expr(ctx, *formula.tree, formula, nullptr);
    result = v ? std::move(*v) : Value::of_error(std::move(v.error()));
  }
  // Reported for failed evaluations too, so the caller can account for work that ended in an
  // error.
  if (work_spent) *work_spent = ctx.work;
  return result;
}

FormulaResult<Value> eval_expr(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                               const ValueScopePtr& scope) {
  if (auto w = charge_work(ctx, 1, node); !w) return fail(w.error());
  if (++ctx.depth > static_cast<std::uint32_t>(kMaxEvalDepth)) {
    // The guard does not exist yet on this path, so the step is taken back by hand.
    --ctx.depth;
    return fail(err("too_deep", {}, node));
  }
  DepthGuard guard{ctx.depth};
  return eval_node(ctx, node, refs, scope);
}

FormulaResult<Value> eval_binary(EvalContext& ctx, std::string_view op, const Value& left, const Value& right,
                                 const Expr& node, const Expr& left_node, const Expr& right_node) {
  // Has to come before the arithmetic branch: one text operand is enough to make "+" join, so 1 +
  // "a" joins the two display texts instead of converting "a" to a number.
  if (op == "+" && (left.kind == K::text || right.kind == K::text)) {
    const db::dates::Zone zone = db::dates::zone_for(ctx.zone);
    return text_result(db::values::value_text(left, zone, ctx.names) + db::values::value_text(right, zone, ctx.names),
                       node);
  }
  // Comparing the outcome with whether the operator is "==" inverts it for "!=". Equality is
  // settled before any kind check, so this branch raises no type mismatch.
  if (op == "==" || op == "!=") return Value::of_boolean(values_equal(left, right, ctx.zone) == (op == "=="));
  if (op == "<" || op == ">" || op == "<=" || op == ">=") {
    // All four order comparisons are false when a side is empty, and this is tested first so that
    // an empty side is not reported as a type mismatch.
    if (left.kind == K::empty || right.kind == K::empty) return Value::of_boolean(false);
    const auto order = compare_same_kind(left, right, ctx.zone);
    if (!order) return fail(err("type_mismatch", {kind(left), kind(right)}, right_node));
    if (op == "<") return Value::of_boolean(*order < 0);
    if (op == ">") return Value::of_boolean(*order > 0);
    if (op == "<=") return Value::of_boolean(*order <= 0);
    return Value::of_boolean(!(*order < 0));
  }
  if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%" || op == "^") {
    auto a = as_number(left, left_node);
    if (!a) return fail(a.error());
    auto b = as_number(right, right_node);
    if (!b) return fail(b.error());
    // Comes before the zero test, so an empty value divided by 0 is empty and not an error.
    if (!*a || !*b) return Value{};
    const double x = **a, y = **b;
    // Floating-point division would give infinity or NaN instead of failing, so zero is caught
    // here. For "%", fmod takes the sign of the left side: -7 % 3 is -1.
    if ((op == "/" || op == "%") && y == 0) return fail(err("division_by_zero", {}, node));
    const double r = op == "+"   ? x + y
                     : op == "-" ? x - y
                     : op == "*" ? x * y
                     : op == "/" ? x / y
                     : op == "%" ? std::fmod(x, y)
                                 : std::pow(x, y);
    return number_result(r, node);
  }
  return fail(err("unexpected_char", {std::string(op)}, node));
}

FormulaResult<Value> eval_prop_ref(EvalContext& ctx, const std::string& text, const Expr& node,
                                   const CompiledFormula& refs) {
  const auto found = refs.refs.find(text);
  const Reference* ref = found == refs.refs.end() ? nullptr : &found->second;
  if (ref && ref->formula) {
    // Looked up before the ring check; an entry exists only once its property has finished, so a
    // hit cannot be part of a ring.
    if (auto hit = ctx.memo.find(ref->prop_id); hit != ctx.memo.end()) return hit->second;
    return eval_formula_ref(ctx, *ref, node);
  }
  // A text that is missing from the reference table is passed to the row as it stands, in place of
  // a property id.
  Value v = ctx.access.value(ref ? std::string_view(ref->prop_id) : std::string_view(text));
  if (v.kind == K::error) return fail(err("property_error", {ref ? ref->prop_name : text}, node));
  return v;
}

FormulaResult<Value> eval_call(EvalContext& ctx, const Expr& node, const CompiledFormula& refs,
                               const ValueScopePtr& scope) {
  const auto& args = node.args();
  // Taken before the built-in lookup, because the method form of prop reads from another page and
  // has its own argument checks.
  if (node.name() == "prop" && node.method) return eval_page_prop(ctx, node, refs, scope);
  const builtins::BuiltinInfo* info = builtins::lookup(node.name());
  if (!info) return fail(FormulaError::at("unknown_function", {node.name()}, node.name_start, node.name_end));
  // The count is checked before the rule runs, so a rule can rely on its minimum number of
  // arguments being there. The error points at the name, not at the whole call.
  if (args.size() < info->min_args || args.size() > info->max_args) {
    const std::string max = info->max_args == builtins::kUnbounded ? "∞" : std::to_string(info->max_args);
    return fail(FormulaError::at("arg_count", {node.name(), std::to_string(info->min_args), max}, node.name_start,
                                 node.name_end));
  }
  // The rule gets the nodes with their references and scope, not a list of finished values, and
  // asks for arguments by index.
  CallArgs call_args(ctx, node, refs, scope);
  return builtins::call(call_args, node.name());
}

}  // namespace plumwick::formula
