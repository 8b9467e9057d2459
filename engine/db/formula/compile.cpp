/*
 * Turns formula source text into a shared CompiledFormula, and maps stored property types to
 * static types. check_source is the entry: it takes the tree from the parse cache, starts the id
 * and name chains and hands both to check_tree, which runs the checker and packs type, tree and
 * references together. Parse trees outlive a compile because they sit in the cache, while the
 * table of compiled properties lives in a SchemaContext made anew for each check_source call.
 */
#include "engine/db/formula/compile.h"

#include <array>

#include "common/error.h"
#include "engine/db/formula/check.h"
#include "engine/db/formula/parser.h"

namespace plumwick::formula {

// The pointer refers into this object's table, so it is valid only while the compiled formula is
// alive; null means the text is not in the table.
const Reference* CompiledFormula::reference(std::string_view text) const {
  auto it = refs.find(std::string(text));
  return it == refs.end() ? nullptr : &it->second;
}

ParseCache& ParseCache::global() {
  static ParseCache* cache = new ParseCache;  // never destroyed: used until the process ends
  return *cache;
}

ParseResult ParseCache::get(std::string_view source) {
  std::string key(source);
  {
    std::lock_guard lock(mutex_);
    // The result is copied out before the lock is released, so a later eviction cannot affect the
    // caller. Parse errors are cached like trees, so a bad source is not parsed again while its
    // entry lasts.
    if (auto it = map_.find(key); it != map_.end()) return it->second;
  }
  // Parsed without the lock: two threads may parse one text at once, and
  // the later result replaces the earlier.
  FormulaResult<Expr> tree = parse(source);
  ParseResult result = tree ? ParseResult(std::make_shared<const Expr>(std::move(*tree)))
                            : ParseResult(std::unexpected(std::move(tree).error()));
  std::lock_guard lock(mutex_);
  // Another thread may have stored this key during the unlocked parse. Replacing only the value
  // keeps the key once in order_; a second push would let one eviction drop the entry while a
  // stale key stayed queued.
  if (auto it = map_.find(key); it != map_.end()) {
    it->second = result;
    return result;
  }
  // order_ and map_ hold the same keys, so evicting the front of one from the other keeps both at
  // 512 at most. A lookup does not move a key, so a much-used entry still leaves by age.
  if (order_.size() >= kCapacity) {
    map_.erase(order_.front());
    order_.pop_front();
  }
  map_.emplace(key, result);
  order_.push_back(std::move(key));
  return result;
}

std::size_t ParseCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

ParseResult parse_cached(ParseCache& cache, std::string_view source) { return cache.get(source); }

FormulaResult<std::shared_ptr<const CompiledFormula>> check_tree(SchemaContext& schema,
                                                                 std::shared_ptr<const Expr> tree,
                                                                 std::vector<std::string> id_chain,
                                                                 std::vector<std::string> name_chain) {
  CheckContext ctx{&schema, std::move(id_chain), std::move(name_chain), {}};
  // Checking starts with a null scope, so no names are bound at the top of a formula. It must come
  // before the tree and the reference table are moved into the result.
  Type type = PW_TRY(check(ctx, *tree, nullptr));
  auto compiled = std::make_shared<CompiledFormula>();
  compiled->type = std::move(type);
  compiled->tree = std::move(tree);
  compiled->refs = std::move(ctx.refs);
  return std::shared_ptr<const CompiledFormula>(std::move(compiled));
}

FormulaResult<std::shared_ptr<const CompiledFormula>> check_source(ParseCache& cache, std::string_view source,
                                                                   std::span<const PropDef> props,
                                                                   std::optional<std::string_view> prop_id) {
  std::shared_ptr<const Expr> tree = PW_TRY(parse_cached(cache, source));
  SchemaContext schema{&cache, props, {}};
  std::vector<std::string> ids, names;
  // An id that matches none of the properties leaves both chains empty, just as if no id were
  // given.
  if (prop_id) {
    for (const PropDef& p : props) {
      if (p.id == *prop_id) {
        ids.push_back(p.id);
        names.push_back(p.name);
        break;
      }
    }
  }
  return check_tree(schema, std::move(tree), std::move(ids), std::move(names));
}

Type property_type(const PropDef& prop) {
  using T = Type::Tag;
  const std::string_view t = prop.type;
  if (t == "text" || t == "title" || t == "url" || t == "email" || t == "phone" || t == "select")
    return Type::of(T::text);
  if (t == "number" || t == "unique_id") return Type::of(T::number);
  if (t == "checkbox") return Type::of(T::boolean);
  if (t == "date" || t == "created_time" || t == "edited_time") return Type::of(T::date);
  if (t == "created_by" || t == "edited_by") return Type::of(T::person);
  if (t == "person") return Type::list_of(Type::of(T::person));
  if (t == "relation") return Type::list_of(Type::of(T::page));
  if (t == "multi_select") return Type::list_of(Type::of(T::text));
  if (t == "rollup") {
    // A missing "fn" and one that is not a string are treated alike, as "show", which gives a list
    // of any.
    const json::Value* fn = prop.cfg.find("fn");
    const std::string* name = fn ? fn->string_ptr() : nullptr;
    return rollup_type(name ? std::string_view(*name) : std::string_view("show"));
  }
  // Type names not matched above, "formula" among them, get any.
  return Type::of(T::any);
}

Type rollup_type(std::string_view fn) {
  static constexpr std::array<std::string_view, 17> kNumbers{
      "sum",         "avg",          "min",          "max",          "count",
      "median",      "range",        "checked",      "unchecked",    "count_empty",
      "count_values", "count_unique", "count_not_empty", "percent_empty", "percent_not_empty",
      "percent_checked", "percent_unchecked"};
  for (std::string_view n : kNumbers)
    if (fn == n) return Type::of(Type::Tag::number);
  if (fn == "latest" || fn == "earliest" || fn == "date_range") return Type::of(Type::Tag::date);
  if (fn == "show") return Type::list_of(Type::of(Type::Tag::any));
  return Type::of(Type::Tag::any);
}

std::string_view reported_kind(const Type& type) {
  return type.tag == Type::Tag::any ? std::string_view("text") : type.name();
}

}  // namespace plumwick::formula
