/*
 * Implements the operations on formula types, along with property lookup, variable scopes and the
 * building of errors. Types are immutable chains of shared elements, so comparing or accepting
 * them means walking two chains in step. Scopes are chains as well, linked from the innermost
 * binding outwards.
 */
#include "engine/db/formula/types.h"

#include "engine/db/formula/expr.h"
#include "engine/io/text.h"

namespace plumwick::formula {

std::string_view Type::name() const {
  // Indexed by the numeric value of Tag, so the order must match the enumerators: date is 3 and
  // kNames[3] is "date".
  static constexpr std::string_view kNames[] = {"number", "text", "boolean", "date", "person",
                                                "page",   "empty", "any",    "list"};
  return kNames[static_cast<std::size_t>(tag)];
}

bool Type::operator==(const Type& other) const {
  // Iterative over the element chain: list types nest only as deep as the
  // formula that made them, but no depth is assumed.
  const Type* a = this;
  const Type* b = &other;
  while (a->tag == b->tag) {
    if (a->tag != Tag::list) return true;
    if (!a->element || !b->element) return !a->element && !b->element;
    a = a->element.get();
    b = b->element.get();
  }
  return false;
}

bool type_accepts(const Type& expected, const Type& actual) {
  const Type* e = &expected;
  const Type* a = &actual;
  for (;;) {
    // Tested at each level before the tags are compared, so a list of empty is accepted as a list
    // of text although the element tags differ.
    if (e->tag == Type::Tag::any || a->tag == Type::Tag::empty || a->tag == Type::Tag::any) return true;
    if (e->tag != a->tag) return false;
    if (e->tag != Type::Tag::list) return true;
    if (!e->element || !a->element) return !e->element && !a->element;
    e = e->element.get();
    a = a->element.get();
  }
}

std::optional<Type> unify_types(const Type& a, const Type& b) {
  if (a == b) return a;
  if (a.tag == Type::Tag::empty) return b;
  if (b.tag == Type::Tag::empty) return a;
  if (a.tag == Type::Tag::any || b.tag == Type::Tag::any) return Type::of(Type::Tag::any);
  if (a.tag == Type::Tag::list && b.tag == Type::Tag::list) {
    std::optional<Type> element;
    // Elements without a common type leave this unset and the result becomes a list of any, so two
    // lists always unify. The recursion keeps the nesting: lists of lists of number and of text
    // give a list of lists of any.
    if (a.element && b.element) element = unify_types(*a.element, *b.element);
    return Type::list_of(element ? std::move(*element) : Type::of(Type::Tag::any));
  }
  return std::nullopt;
}

std::string expected_names(std::span<const Type> types) {
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) out += '|';
    out += types[i].name();
  }
  return out;
}

const PropDef* find_property(std::span<const PropDef> props, std::string_view text) {
  // Each round scans all properties before the next begins, so an exact name late in the list
  // beats an id early in it. The pointer returned refers into the caller's storage.
  for (const PropDef& p : props)
    if (p.name == text) return &p;
  for (const PropDef& p : props)
    if (p.id == text) return &p;
  const std::string wanted = io::to_lower(io::trim(text));
  for (const PropDef& p : props)
    if (io::to_lower(io::trim(p.name)) == wanted) return &p;
  return nullptr;
}

std::shared_ptr<const Scope> Scope::bind(std::shared_ptr<const Scope> parent, std::string name, Type type) {
  // The braces follow the field order type, name, parent, which is not the parameter order.
  return std::make_shared<const Scope>(Scope{std::move(type), std::move(name), std::move(parent)});
}

const Type* Scope::lookup(const std::shared_ptr<const Scope>& scope, std::string_view name) {
  // The walk starts at the innermost binding, so a rebound name hides the outer one. The pointer
  // is valid as long as that scope lives.
  for (const Scope* s = scope.get(); s; s = s->parent.get())
    if (s->name == name) return &s->type;
  return nullptr;
}

FormulaError FormulaError::at(std::string code, std::vector<std::string> args, const Expr& node) {
  return FormulaError{std::move(code), std::move(args), node.start, node.end};
}

FormulaError FormulaError::at(std::string code, std::vector<std::string> args, std::int32_t from, std::int32_t to) {
  return FormulaError{std::move(code), std::move(args), from, to};
}

FormulaError type_mismatch(const Expr& node, std::string expected, const Type& found) {
  return FormulaError::at("type_mismatch", {std::move(expected), std::string(found.name())}, node);
}

FormulaError FormulaError::with_arg(std::string code, std::string arg, std::int32_t from, std::int32_t to) {
  return FormulaError{std::move(code), {std::move(arg)}, from, to};
}

}  // namespace plumwick::formula
