// Page and person built-ins: ids of the row, of pages and of persons,
// display names and titles, and the e-mail address that formulas cannot read.
#include <array>

#include "engine/db/formula/dispatch.h"

namespace plumwick::formula::builtins {

namespace {

using R = FormulaResult<Value>;
using K = Value::Kind;

R rule_id(CallArgs& a, std::string_view) {
  if (a.count() == 0) return Value::of(K::text, a.ctx().access.row_id());
  auto v = a.arg(0);
  if (!v) return v;
  if (v->kind == K::empty) return Value{};
  if (v->kind == K::person || v->kind == K::page) return Value::of(K::text, std::move(v->text));
  return fail(type_mismatch_at(a, 0, "page", *v));
}

R rule_name(CallArgs& a, std::string_view) {
  auto v = a.arg(0);
  if (!v) return v;
  if (v->kind == K::empty) return Value{};
  if (v->kind == K::person) return Value::of(K::text, a.ctx().access.person_name(v->text).value_or(""));
  if (v->kind == K::page) return Value::of(K::text, std::move(*v->title));
  return fail(type_mismatch_at(a, 0, "person", *v));
}

R rule_email(CallArgs&, std::string_view) { return Value{}; }

constexpr std::array<RuleEntry, 3> kPageRules{{{"id", rule_id}, {"name", rule_name}, {"email", rule_email}}};

}  // namespace

std::span<const RuleEntry> page_rules() { return kPageRules; }

}  // namespace plumwick::formula::builtins
