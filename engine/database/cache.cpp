/*
 * Keeps a small least-recently-used set of databases and follows which pages' derived cells must
 * go when a page changes. Computed cells record what they read through add_dependent, and
 * invalidate walks those links outward. Use is stamped from one shared tick, which only entry()
 * advances.
 */
#include "engine/database/cache.h"

#include <algorithm>

#include <re2/re2.h>

namespace plumwick::db {

DbCacheEntry& DbCache::entry(const std::string& db_id) {
  ++tick;
  if (auto it = entries.find(db_id); it != entries.end()) {
    it->second.last_used = tick;
    return it->second;
  }
  if (entries.size() >= kCachedDatabases) {
    // With entries last used at ticks 5 to 16, a request for a thirteenth database removes the one
    // at 5. References to that entry end here.
    auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    entries.erase(oldest);
  }
  DbCacheEntry& e = entries[db_id];
  e.last_used = tick;
  return e;
}

DbCacheEntry* DbCache::find(const std::string& db_id) {
  auto it = entries.find(db_id);
  return it == entries.end() ? nullptr : &it->second;
}

void DbCache::invalidate(std::vector<std::string> ids) {
  std::set<std::string> visited;
  while (!ids.empty()) {
    std::string id = std::move(ids.back());
    ids.pop_back();
    // If B reads A and C reads B, invalidating A reaches B and then C; the visited set ends the
    // walk when pages depend on each other in a circle.
    if (!visited.insert(id).second) continue;
    for (auto& [db_id, e] : entries) e.derived.erase(id);
    auto dep = dependents.find(id);
    if (dep == dependents.end()) continue;
    for (const std::string& d : dep->second) ids.push_back(d);
    dependents.erase(dep);
  }
}

void DbCache::drop_all_derived() {
  for (auto& [db_id, e] : entries) e.drop_formulas_and_derived();
  dependents.clear();
}

void DbCache::clear() {
  entries.clear();
  dependents.clear();
}

namespace cache {

bool is_volatile(std::string_view expr) {
  // The match is on text alone: "Now (" counts, "know(" does not, and now() inside quoted text
  // counts too.
  static const RE2 pattern(R"((?i)\b(now|today)\s*\()");
  return RE2::PartialMatch(expr, pattern);
}

std::shared_ptr<const std::vector<FormulaProp>> formulas(DbCache& cache, const std::string& db_id,
                                                         const std::vector<PropDef>& props) {
  DbCacheEntry& e = cache.entry(db_id);
  // The kept list is returned without comparing `props`, so a schema change must reset it first.
  if (e.formulas) return e.formulas;
  auto list = std::make_shared<std::vector<FormulaProp>>();
  bool volatile_expr = false;
  for (const PropDef& p : props) {
    if (p.type != "formula") continue;
    FormulaProp f;
    f.prop = p;
    f.expr = std::string(prop_cfg::expr(p));
    if (is_volatile(f.expr)) volatile_expr = true;
    const bool blank = f.expr.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    if (!blank) {
      auto compiled = formula::check_source(formula::ParseCache::global(), f.expr, props);
      if (compiled) {
        f.compiled = *compiled;
        f.result = (*compiled)->type;
      } else {
        // A formula that fails its check stays in the list with its error, so one bad property
        // does not hide the others.
        f.error = compiled.error();
      }
    }
    list->push_back(std::move(f));
  }
  e.has_volatile = volatile_expr;
  e.formulas = std::move(list);
  return e.formulas;
}

void add_dependent(DbCache& cache, const std::string& used, const std::string& dependent) {
  if (used != dependent) cache.dependents[used].insert(dependent);
}

}  // namespace cache
}  // namespace plumwick::db
