/*
 * Checks a formula text against one database's properties and answers in JSON with either the kind
 * of its result or the formula error. The schema comes from the repo's database projection, so
 * that projection must be built before the schema is looked up.
 */
#include "desktop/cmd_db/formula_check.h"

#include "desktop/json/db_json.h"
#include "engine/db/formula/compile.h"

namespace plumwick::desktop::cmd_db {

json::Value check_formula(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& prop_id,
                          const std::string& source) {
  static repo::DatabaseProjection plain;
  const auto& hooks = repo.hooks();
  repo::DatabaseProjection& dbs = hooks.database ? *hooks.database : plain;
  // Marking the repo right after the rebuild lets later checks skip it.
  if (!repo.db_projection_built()) {
    dbs.rebuild(repo);
    repo.mark_db_projection_built();
  }
  const std::optional<DbSchema> schema = dbs.db_schema(repo, db_id);
  if (!schema)
    return json::Object{{"error", bridge::formula_error_to_json(formula::FormulaError::at("unknown_property", {}, -1, -1))}};
  auto compiled = formula::check_source(formula::ParseCache::global(), source, schema->props,
                                        prop_id ? std::optional<std::string_view>(*prop_id) : std::nullopt);
  if (!compiled) return json::Object{{"error", bridge::formula_error_to_json(compiled.error())}};
  return json::Object{{"type", std::string(formula::reported_kind((*compiled)->type))}};
}

}  // namespace plumwick::desktop::cmd_db
