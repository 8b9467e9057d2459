/*
 * Works out the type of a formula by walking its tree, and stops at the first error, which carries
 * the place to mark. `check` hands each node to a helper, and the helpers call back into `check`,
 * `check_expect` or `check_pair` for the children. A reference to another formula property leads
 * through `reference_type` to that formula's own check, so one walk can span several formulas. The
 * `CheckContext` holds the references and the chain of the current formula, while the
 * `SchemaContext` behind it shares depth, parse cache and compiled formulas between them.
 */
#include "engine/db/formula/check.h"

#include <string>

#include "common/error.h"
#include "crdt/units/text_units.h"
#include "engine/db/formula/typing.h"

namespace plumwick::formula {

namespace {

using T = Type::Tag;

Type tag_type(T tag) { return Type::of(tag); }

// Holds one level of the schema's checking depth.
class SchemaDepthGuard {
 public:
  // The count lives in the schema context, so nesting adds up across formulas that refer to each
  // other. It is raised even when the limit is passed, and the destructor lowers it on every way
  // out, including the early returns of `PW_TRY`.
  explicit SchemaDepthGuard(SchemaContext& schema) : schema_(schema) { ++schema_.depth; }
  ~SchemaDepthGuard() { --schema_.depth; }
  SchemaDepthGuard(const SchemaDepthGuard&) = delete;
  SchemaDepthGuard& operator=(const SchemaDepthGuard&) = delete;
  bool exceeded() const { return schema_.depth > kMaxCheckDepth; }

 private:
  SchemaContext& schema_;
};

// Elements without a common type do not make an error: the element type falls back to any, and the
// remaining items are still checked for errors of their own. An empty list never leaves the
// starting type and so becomes a list of any.
[[gnu::noinline]] FormulaResult<Type> check_list(CheckContext& ctx, const Expr& node, const ScopePtr& scope) {
  Type running = tag_type(T::empty);
  for (const Expr& item : node.items()) {
    Type type = PW_TRY(check(ctx, item, scope));
    std::optional<Type> unified = unify_types(running, type);
    running = unified ? std::move(*unified) : tag_type(T::any);
  }
  return Type::list_of(running.tag == T::empty ? tag_type(T::any) : std::move(running));
}

// The order of the lookups is the shadowing rule: a bound name hides the constants, the constants
// hide properties, and a property hides a built-in of the same name.
[[gnu::noinline]] FormulaResult<Type> check_name(CheckContext& ctx, const Expr& node, const ScopePtr& scope) {
  if (const Type* bound = Scope::lookup(scope, node.name())) return *bound;
  if (node.name() == "e" || node.name() == "pi") return tag_type(T::number);
  if (const PropDef* prop = find_property(ctx.schema->props, node.name())) return reference_type(ctx, *prop, node);
  // A built-in's name without a call: the empty range just behind the name marks where the
  // parenthesis is missing.
  if (builtins::lookup(node.name())) return fail(FormulaError::at("expected", {"("}, node.end, node.end));
  return fail(FormulaError::at("unknown_property", {node.name()}, node));
}

[[gnu::noinline]] FormulaResult<Type> check_call(CheckContext& ctx, const Expr& node, const ScopePtr& scope) {
  // In the method form the receiver is argument 0 and the property name argument 1, which must be
  // a literal. The name is not looked up in this schema, so the result can only be any.
  if (node.method && node.name() == "prop") {
    if (node.args().size() != 2 || node.args()[1].kind != Expr::Kind::Text)
      return fail(FormulaError::at("expected", {"prop(\"\u2026\")"}, node));
    PW_TRY(check_expect(ctx, node.args()[0], scope, {tag_type(T::page)}));
    return tag_type(T::any);
  }
  const builtins::BuiltinInfo* info = builtins::lookup(node.name());
  if (!info) return fail(FormulaError::at("unknown_function", {node.name()}, node.name_start, node.name_end));
  // Must come before the typing rules, which fetch arguments by index and rely on the minimum
  // being there.
  if (node.args().size() < info->min_args || node.args().size() > info->max_args)
    return fail(arg_count_error(node, *info));
  CallTyping typing(ctx, node, scope);
  return check_builtin_call(typing, node.name());
}

[[gnu::noinline]] FormulaResult<Type> check_infix(CheckContext& ctx, const Expr& node, const ScopePtr& scope) {
  const std::string& op = node.op();
  if (op == "+") {
    Type left = PW_TRY(check(ctx, node.left(), scope));
    Type right = PW_TRY(check(ctx, node.right(), scope));
    // Text on either side wins before the number tests, so "a" + true is text while 1 + true fails
    // at its right operand.
    if (left.tag == T::text || right.tag == T::text) return tag_type(T::text);
    if (!type_accepts(tag_type(T::number), left)) return fail(type_mismatch(node.left(), "number|text", left));
    if (!type_accepts(tag_type(T::number), right)) return fail(type_mismatch(node.right(), "number|text", right));
    // An operand of type any may turn out to be text, so the sum cannot be promised to be a
    // number.
    return tag_type(left.tag == T::any || right.tag == T::any ? T::any : T::number);
  }
  if (op == "<" || op == ">" || op == "<=" || op == ">=") {
    Type left = PW_TRY(check_expect(ctx, node.left(), scope, {tag_type(T::number), tag_type(T::text), tag_type(T::date), tag_type(T::boolean)}));
    Type right = PW_TRY(check(ctx, node.right(), scope));
    // Both sides need the same tag unless one is empty or any: 1 < "2" fails at the right operand,
    // with the left side's type as the expected one.
    if (left.tag != T::empty && left.tag != T::any && right.tag != T::empty && right.tag != T::any &&
        right.tag != left.tag)
      return fail(type_mismatch(node.right(), std::string(left.name()), right));
    return tag_type(T::boolean);
  }
  // Values of different types may be compared for equality, so 1 == "1" is a boolean. The operands
  // are checked only to bring out errors inside them.
  if (op == "==" || op == "!=") {
    PW_TRY(check(ctx, node.left(), scope));
    PW_TRY(check(ctx, node.right(), scope));
    return tag_type(T::boolean);
  }
  if (op == "and" || op == "or") {
    PW_TRY(check_expect(ctx, node.left(), scope, {tag_type(T::boolean)}));
    PW_TRY(check_expect(ctx, node.right(), scope, {tag_type(T::boolean)}));
    return tag_type(T::boolean);
  }
  if (op == "-" || op == "*" || op == "/" || op == "%" || op == "^") {
    PW_TRY(check_expect(ctx, node.left(), scope, {tag_type(T::number)}));
    PW_TRY(check_expect(ctx, node.right(), scope, {tag_type(T::number)}));
    return tag_type(T::number);
  }
  return fail(FormulaError::at("unexpected_char", {op}, node));
}

[[gnu::noinline]] FormulaResult<Type> too_deep_at(const Expr& node) {
  return fail(FormulaError::at("too_deep", {}, node));
}

// Skips bound names and constants, so prop("e") reaches a property called `e` that the bare name
// cannot.
[[gnu::noinline]] FormulaResult<Type> check_prop(CheckContext& ctx, const Expr& node) {
  const PropDef* prop = find_property(ctx.schema->props, node.name());
  if (!prop) return fail(FormulaError::at("unknown_property", {node.name()}, node));
  return reference_type(ctx, *prop, node);
}

[[gnu::noinline]] FormulaResult<Type> check_prefix(CheckContext& ctx, const Expr& node, const ScopePtr& scope) {
  if (node.op() == "not" || node.op() == "!") {
    PW_TRY(check_expect(ctx, node.operand(), scope, {tag_type(T::boolean)}));
    return tag_type(T::boolean);
  }
  PW_TRY(check_expect(ctx, node.operand(), scope, {tag_type(T::number)}));
  return tag_type(T::number);
}

[[gnu::noinline]] FormulaResult<Type> check_cond(CheckContext& ctx, const Expr& node, const ScopePtr& scope) {
  PW_TRY(check_expect(ctx, node.cond(), scope, {tag_type(T::boolean)}));
  return check_pair(ctx, node.then(), node.otherwise(), scope);
}

}  // namespace

// Each node kind is checked in a function of its own, so that the frame of
// this recursion stays small.
FormulaResult<Type> check(CheckContext& ctx, const Expr& node, const ScopePtr& scope) {
  // The guard must be alive before the switch, so that every recursive call below is counted.
  // Exactly `kMaxCheckDepth` levels are allowed; the next one fails at its node.
  SchemaDepthGuard depth(*ctx.schema);
  if (depth.exceeded()) return too_deep_at(node);
  switch (node.kind) {
    case Expr::Kind::Number: return tag_type(T::number);
    case Expr::Kind::Text: return tag_type(T::text);
    case Expr::Kind::Bool: return tag_type(T::boolean);
    case Expr::Kind::List: return check_list(ctx, node, scope);
    case Expr::Kind::Name: return check_name(ctx, node, scope);
    case Expr::Kind::Prop: return check_prop(ctx, node);
    case Expr::Kind::Call: return check_call(ctx, node, scope);
    case Expr::Kind::Prefix: return check_prefix(ctx, node, scope);
    case Expr::Kind::Infix: return check_infix(ctx, node, scope);
    case Expr::Kind::Cond: return check_cond(ctx, node, scope);
  }
  return tag_type(T::any);
}

// Gives back the type that was found, not the allowed one it matched, so callers keep details such
// as a list's element type.
FormulaResult<Type> expect_type(CheckContext& ctx, const Expr& node, const ScopePtr& scope,
                                std::span<const Type> allowed) {
  Type type = PW_TRY(check(ctx, node, scope));
  for (const Type& a : allowed)
    if (type_accepts(a, type)) return type;
  return fail(type_mismatch(node, expected_names(allowed), type));
}

FormulaResult<Type> check_expect(CheckContext& ctx, const Expr& node, const ScopePtr& scope,
                                 std::initializer_list<Type> allowed) {
  // The span borrows the initializer list's array, which lives until the caller's full expression
  // ends and thus outlasts this call.
  return expect_type(ctx, node, scope, std::span<const Type>(allowed.begin(), allowed.size()));
}

// When the two do not unify, the error marks the second expression and names the first one's type
// as expected.
FormulaResult<Type> check_pair(CheckContext& ctx, const Expr& first, const Expr& second, const ScopePtr& scope) {
  Type a = PW_TRY(check(ctx, first, scope));
  Type b = PW_TRY(check(ctx, second, scope));
  std::optional<Type> unified = unify_types(a, b);
  if (!unified) return fail(type_mismatch(second, std::string(a.name()), b));
  return std::move(*unified);
}

namespace {

// The compiled form of the formula property `prop`, reached from `node`.
FormulaResult<std::shared_ptr<const CompiledFormula>> referenced_formula(CheckContext& ctx, const PropDef& prop,
                                                                          const Expr& node) {
  // Finds loops by id, and relies on `id_chain` and `name_chain` running in parallel. With the
  // chain A, B, C and a reference from C back to B, the match is at index 1 and the reported ring
  // is B, C, B; A only leads to the loop and is left out.
  for (std::size_t i = 0; i < ctx.id_chain.size(); ++i) {
    if (ctx.id_chain[i] != prop.id) continue;
    std::vector<std::string> ring(ctx.name_chain.begin() + static_cast<std::ptrdiff_t>(i), ctx.name_chain.end());
    ring.push_back(prop.name);
    return fail(FormulaError::at("cycle", std::move(ring), node));
  }
  SchemaContext& schema = *ctx.schema;
  // A formula used from several places is compiled once per schema context. Failures are not
  // stored, so another reference checks the formula again.
  if (auto it = schema.compiled.find(prop.id); it != schema.compiled.end()) return it->second;
  if (ctx.id_chain.size() >= kMaxFormulaChain) return fail(FormulaError::at("too_deep", {}, node));

  const json::Value* expr = prop.cfg.find("expr");
  const std::string* source = expr ? expr->string_ptr() : nullptr;
  std::shared_ptr<const CompiledFormula> compiled;
  // A missing, non-string or blank expression is not an error for the formula that refers to it;
  // it skips the parser and gets the type empty.
  if (!source || utf::trim_white_space(*source).empty()) {
    auto blank = std::make_shared<CompiledFormula>();
    blank->type = tag_type(T::empty);
    blank->tree = std::make_shared<const Expr>(Expr::text_node("", 0, 0));
    compiled = std::move(blank);
  } else {
    // The lambda gives `PW_TRY` something to return from, so parse and check errors both land in
    // `result` and can be rewritten below instead of leaving the outer function.
    FormulaResult<std::shared_ptr<const CompiledFormula>> result = [&]() -> FormulaResult<std::shared_ptr<const CompiledFormula>> {
      std::shared_ptr<const Expr> tree = PW_TRY(parse_cached(*schema.cache, *source));
      // Extends copies of the chains. Were the context's own chains extended, a later sibling
      // reference to the same property would look like a cycle.
      std::vector<std::string> ids = ctx.id_chain, names = ctx.name_chain;
      ids.push_back(prop.id);
      names.push_back(prop.name);
      return check_tree(schema, std::move(tree), std::move(ids), std::move(names));
    }();
    if (!result) {
      // Positions in this error belong to the other formula's text, so it is moved to the
      // referring node. Depth, cycle and limit errors keep their code and arguments; others shrink
      // to `property_error` with the property's name.
      FormulaError e = std::move(result).error();
      if (e.code == "too_deep" || e.code == "cycle" || e.code == "limit")
        return fail(FormulaError::at(std::move(e.code), std::move(e.args), node));
      return fail(FormulaError::at("property_error", {prop.name}, node));
    }
    compiled = std::move(*result);
  }
  schema.compiled.emplace(prop.id, compiled);
  return compiled;
}

}  // namespace

FormulaResult<Type> reference_type(CheckContext& ctx, const PropDef& prop, const Expr& node) {
  // Keyed by the name, so `Cost` and prop("Cost") share one entry and the property is resolved
  // once per formula.
  if (auto it = ctx.refs.find(node.name()); it != ctx.refs.end()) return it->second.type;
  Reference ref{{}, prop.id, prop.name, nullptr};
  if (prop.type == "formula") {
    ref.formula = PW_TRY(referenced_formula(ctx, prop, node));
    ref.type = ref.formula->type;
  } else {
    ref.type = property_type(prop);
  }
  // Copied out first, because `ref` is moved into the map on the next line.
  Type type = ref.type;
  ctx.refs.emplace(node.name(), std::move(ref));
  return type;
}

// Marks the function's name, not the whole call. For `round` without arguments the details are
// "round", "1", "2"; for `sum` the upper bound is written as an infinity sign.
FormulaError arg_count_error(const Expr& call, const builtins::BuiltinInfo& info) {
  std::string max = info.max_args == builtins::kUnbounded ? "\u221E" : std::to_string(info.max_args);
  return FormulaError::at("arg_count", {std::string(info.name), std::to_string(info.min_args), std::move(max)},
                          call.name_start, call.name_end);
}

CallTyping::CallTyping(CheckContext& ctx, const Expr& call, ScopePtr scope)
    : ctx_(ctx), call_(call), args_(call.args()), scope_(std::move(scope)), slots_(call.args().size()) {}

// Checks an argument on first request and remembers its type, so a rule may ask repeatedly without
// walking the subtree again. It uses the call's own scope, so an expression that needs `current`
// or `index` has to go through `lambda_body_type` instead.
FormulaResult<Type> CallTyping::arg_type(std::size_t i) {
  if (!slots_.at(i)) slots_[i] = PW_TRY(check(ctx_, args_[i], scope_));
  return *slots_[i];
}

FormulaResult<Type> CallTyping::expect_arg(std::size_t i, std::initializer_list<Type> allowed) {
  Type type = PW_TRY(arg_type(i));
  for (const Type& a : allowed)
    if (type_accepts(a, type)) return type;
  return fail(type_mismatch(args_[i], expected_names(std::span<const Type>(allowed.begin(), allowed.size())), type));
}

// An accepted argument that is not a list, or a list without a known element type, yields any.
FormulaResult<Type> CallTyping::list_element_type() {
  Type type = PW_TRY(expect_arg(0, {Type::list_of(tag_type(T::any))}));
  if (type.tag == T::list && type.element) return *type.element;
  return tag_type(T::any);
}

// Not kept in a slot, since the result depends on `element`. For a list of numbers and the
// condition current > 2, `current` is bound to number, both sides match and the body is a boolean.
// The names exist only in the inner scope, so the list argument is not checked with them.
FormulaResult<Type> CallTyping::lambda_body_type(const Type& element) {
  ScopePtr inner = Scope::bind_type(Scope::bind_type(scope_, "current", element), "index", tag_type(T::number));
  return check(ctx_, args_.at(1), inner);
}

}  // namespace plumwick::formula
