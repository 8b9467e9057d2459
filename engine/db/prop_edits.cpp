/*
 * Computes the values a property edit will write and leaves its inputs unchanged. For a rename,
 * formulas_after_rename picks the formula properties and hands each to rename_in_formula, which
 * returns an altered copy or none, so the result holds just the definitions that differ.
 */
#include "engine/db/prop_edits.h"

#include "engine/db/formula/rename.h"
#include "engine/db/numbers.h"

namespace plumwick::db {

json::Object relation_cfg(std::string_view target_db, const std::optional<std::string>& twin) {
  json::Object cfg;
  cfg.insert("db", std::string(target_db));
  if (twin) cfg.insert("twin", *twin);
  return cfg;
}

// Leaving out "title" a second time changes nothing, because the title is skipped in any case.
std::vector<Placement> order_pairs(const std::vector<PropDef>& props) { return order_pairs_without(props, "title"); }

std::vector<Placement> order_pairs_without(const std::vector<PropDef>& props, std::string_view id) {
  std::vector<Placement> out;
  for (const PropDef& p : props)
    if (p.id != "title" && p.id != id) out.emplace_back(p.id, p.k);
  return out;
}

std::optional<PropDef> rename_in_formula(const PropDef& prop, std::string_view old_name, std::string_view new_name) {
  const std::string_view expr = prop_cfg::expr(prop);
  if (is_blank(expr)) return std::nullopt;
  std::string rewritten = formula::rename_property(formula::ParseCache::global(), expr, old_name, new_name);
  if (rewritten == expr) return std::nullopt;
  PropDef out = prop;
  // Replaces the expression inside the copied cfg, so its other members stay as they were.
  if (json::Value* slot = out.cfg.find("expr"))
    *slot = json::Value(std::move(rewritten));
  else
    out.cfg.insert("expr", std::move(rewritten));
  return out;
}

std::vector<PropDef> formulas_after_rename(const std::vector<PropDef>& props, std::string_view prop_id,
                                           std::string_view old_name, std::string_view new_name) {
  std::vector<PropDef> out;
  for (const PropDef& p : props) {
    // The renamed property is passed over even when it is a formula itself.
    if (p.type != "formula" || p.id == prop_id) continue;
    if (auto renamed = rename_in_formula(p, old_name, new_name)) out.push_back(std::move(*renamed));
  }
  return out;
}

}  // namespace plumwick::db
