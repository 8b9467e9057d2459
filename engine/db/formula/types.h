// Static types of database formulas and the small operations the checker
// and the builtins use on them: acceptance, unification, names, property
// lookup, variable scopes and one-argument errors.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/database/database.h"

namespace plumwick::formula {

struct Type {
  enum class Tag : std::uint8_t { number, text, boolean, date, person, page, empty, any, list };
  Tag tag = Tag::any;
  // The element type of a list; null for every other tag.
  std::shared_ptr<const Type> element;

  static Type of(Tag t) { return Type{t, nullptr}; }
  static Type list_of(Type element) { return Type{Tag::list, std::make_shared<const Type>(std::move(element))}; }

  // The name users see: "number", "text", …, "list".
  std::string_view name() const;
  // Deep: two lists are equal when their element types are.
  bool operator==(const Type& other) const;
};

// An expected "any" accepts everything, an actual "empty" or "any" is
// accepted everywhere, lists compare their elements, otherwise the tags must
// be equal.
bool type_accepts(const Type& expected, const Type& actual);
// The common type of two types, if they have one.
std::optional<Type> unify_types(const Type& a, const Type& b);
// The names joined by "|" ("number|text").
std::string expected_names(std::span<const Type> types);

// The property named `text` exactly, else the one whose id is `text`, else
// the first whose trimmed, lower-cased name equals `text` treated the same.
const PropDef* find_property(std::span<const PropDef> props, std::string_view text);

// One variable binding; inner scopes share their outer chain.
struct Scope {
  Type type;
  std::string name;
  std::shared_ptr<const Scope> parent;

  static std::shared_ptr<const Scope> bind(std::shared_ptr<const Scope> parent, std::string name, Type type);
  // The same binding; the name the type checker uses.
  static std::shared_ptr<const Scope> bind_type(std::shared_ptr<const Scope> parent, std::string name, Type type) {
    return bind(std::move(parent), std::move(name), std::move(type));
  }
  // The type bound to `name` by the innermost binding of the chain, if any.
  static const Type* lookup(const std::shared_ptr<const Scope>& scope, std::string_view name);
};

struct Expr;

// The one error record of the formula language. `from` and `to` span the
// offending source in UTF-16 code units; both are -1 where no position
// applies.
struct FormulaError {
  std::string code;
  std::vector<std::string> args;
  std::int32_t from = 0;
  std::int32_t to = 0;

  static FormulaError with_arg(std::string code, std::string arg, std::int32_t from, std::int32_t to);
  // An error spanning `node`.
  static FormulaError at(std::string code, std::vector<std::string> args, const Expr& node);
  static FormulaError at(std::string code, std::vector<std::string> args, std::int32_t from, std::int32_t to);
  bool operator==(const FormulaError&) const = default;
};

// What fallible formula operations return.
template <class T>
using FormulaResult = std::expected<T, FormulaError>;

inline std::unexpected<FormulaError> fail(FormulaError e) { return std::unexpected<FormulaError>(std::move(e)); }

// "type_mismatch" with args (expected, kind name of `found`) at `node`.
FormulaError type_mismatch(const Expr& node, std::string expected, const Type& found);

// The limits of one evaluation of one formula for one row, and of checking.
inline constexpr std::int64_t kMaxWork = 1'000'000;             // work units → "limit"
inline constexpr std::int32_t kMaxEvalDepth = 600;              // nested evaluations → "too_deep"
inline constexpr std::size_t kMaxListItems = 100'000;           // list elements → "limit"
inline constexpr std::size_t kMaxTextUnits = 200'000;           // UTF-16 units of a text → "limit"
inline constexpr std::size_t kMaxFormulaChain = 32;             // nested formula properties → "too_deep"

}  // namespace plumwick::formula
