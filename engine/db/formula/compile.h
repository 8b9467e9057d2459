// Compiling a formula property: the source is parsed through the
// process-wide parse cache and its tree checked against the database's
// properties. The product, a CompiledFormula, holds the tree, its result
// type and the properties it refers to; it is immutable and shared.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crdt/database/database.h"
#include "engine/db/formula/expr.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula {

struct CompiledFormula;

// One property a formula refers to, keyed in its table by the reference text
// exactly as written (a bare name or the literal of prop("…")).
struct Reference {
  Type type;
  std::string prop_id;
  std::string prop_name;
  // The referenced formula property's own compiled form; null for every
  // other property type.
  std::shared_ptr<const CompiledFormula> formula;
};

struct CompiledFormula {
  Type type;
  std::shared_ptr<const Expr> tree;
  std::unordered_map<std::string, Reference> refs;

  const Reference* reference(std::string_view text) const;
};

using ParseResult = FormulaResult<std::shared_ptr<const Expr>>;

// Parse results by source text, shared by every compile of the process.
// The lock guards lookups, insertions and evictions and is never held
// while parsing. At most 512 entries; the oldest insertion leaves first.
class ParseCache {
 public:
  static constexpr std::size_t kCapacity = 512;

  // The one cache of the process.
  static ParseCache& global();

  ParseResult get(std::string_view source);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ParseResult> map_;
  std::deque<std::string> order_;
};

// The tree of `source` through `cache`, or its parse error.
ParseResult parse_cached(ParseCache& cache, std::string_view source);

// What one compile works against: the properties, and the formula
// properties compiled so far within it (by property id).
struct SchemaContext {
  ParseCache* cache = nullptr;
  std::span<const PropDef> props;
  std::unordered_map<std::string, std::shared_ptr<const CompiledFormula>> compiled;
  // Nodes being checked at once, across the formula properties entered;
  // bounds the checker's stack.
  std::size_t depth = 0;
};

// Checking nested deeper than this, counted across referenced formula
// properties, fails with "too_deep": above a single tree's highest (401) and
// the evaluator's nesting limit (600), and well within a thread's stack.
inline constexpr std::size_t kMaxCheckDepth = 1000;

// Checks `tree` in an empty scope with a fresh reference table. The chains
// hold the ids and names of the formula properties being compiled,
// outermost first.
FormulaResult<std::shared_ptr<const CompiledFormula>> check_tree(SchemaContext& schema,
                                                                 std::shared_ptr<const Expr> tree,
                                                                 std::vector<std::string> id_chain,
                                                                 std::vector<std::string> name_chain);

// The compile entry: parses `source` through the cache and checks it. With
// `prop_id` naming one of `props`, the chains start with that property (so a
// ring through it reads from it); without, they start empty.
FormulaResult<std::shared_ptr<const CompiledFormula>> check_source(ParseCache& cache, std::string_view source,
                                                                   std::span<const PropDef> props,
                                                                   std::optional<std::string_view> prop_id = {});

// The static type of a property that is not a formula, by its type name; a
// rollup by its function (cfg "fn", "show" when absent).
Type property_type(const PropDef& prop);
Type rollup_type(std::string_view fn);

// The kind the formula editor reports for a compiled type: its kind name,
// with "text" for any.
std::string_view reported_kind(const Type& type);

}  // namespace plumwick::formula
