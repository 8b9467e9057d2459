/*
 * Answers the interface's database reads as JSON. The list of databases comes from the page index;
 * schemas, rows and queries come from the repository's projection, which is brought up to date
 * before a schema is read or a query is run. Something that is not there is answered with null,
 * and only `db_query` can return an error.
 */
#include "desktop/cmd_db/db_reads.h"

#include <algorithm>

#include "desktop/cmd_db/db_lists.h"
#include "desktop/json/db_json.h"
#include "engine/database/query.h"
#include "engine/database/rows.h"
#include "engine/io/text.h"
#include "engine/store/trash_check.h"

namespace plumwick::desktop::cmd_db {

namespace {

// Null when the repository has no projection, so callers must check before using it.
db::Projection* engine_of(repo::Repo& repo) {
  db::Projection* p = db::projection_of(repo);
  if (p) p->ensure_current(repo);
  return p;
}

}  // namespace

json::Value databases(repo::Repo& repo) {
  std::vector<std::pair<std::string, std::string>> list;
  // If the page index cannot be made ready, the list stays empty and the answer is [].
  if (repo.ensure_page_index()) {
    store::TrashCheck in_trash(repo.page_index());
    for (const auto& [id, row] : repo.page_index().pages())
      if (row.is_db && !row.is_template && !in_trash(id)) list.emplace_back(id, row.title);
  }
  // By lower-cased title; equal ones by id, so the order is the same on every call.
  std::vector<std::pair<std::string, std::size_t>> keys;
  // Each title is lower-cased once instead of at every comparison, and carries its index into
  // `list`. "Alpha" with id b and "alpha" with id a have equal keys, so a comes first.
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(io::to_lower(list[i].second), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : list[a.second].first < list[b.second].first;
  });
  std::vector<std::pair<std::string, std::string>> sorted;
  sorted.reserve(list.size());
  // Moving out is possible only now: the comparison above still reads the ids in `list`. Each
  // index occurs once, so no entry is moved twice.
  for (const auto& [key, i] : keys) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
  return databases_json(std::move(list));
}

json::Value db_schema(repo::Repo& repo, const std::string& db_id) {
  db::Projection* p = engine_of(repo);
  if (!p) return nullptr;
  auto schema = p->db_schema(repo, db_id);
  if (!schema) return nullptr;
  return bridge::schema_to_json(*schema);
}

json::Value db_row(repo::Repo& repo, const std::string& row_id) {
  // Does not use `engine_of`: the projection is refreshed here only once a row has been found.
  db::Projection* p = db::projection_of(repo);
  std::optional<db::DbRow> row;
  if (p) row = db::db_row(repo, *p, row_id);
  if (!row) return json::Object{{"row", nullptr}, {"db", nullptr}};
  // `p` cannot be null here, because a row is only ever looked up through it.
  p->ensure_current(repo);
  auto schema = p->db_schema(repo, row->db);
  return json::Object{{"row", bridge::row_to_json(*row)},
                      {"db", schema ? json::Value(bridge::schema_to_json(*schema)) : json::Value(nullptr)}};
}

Result<json::Value> db_query(repo::Repo& repo, const json::Value& query) {
  auto q = db::query::query_from_json(query);
  // Checked before the engine is asked for, so a query without a database is an error even where
  // there is no projection.
  if (!q) return std::unexpected(Error("missing db"));
  db::Projection* p = engine_of(repo);
  if (!p) return json::Value(nullptr);
  // Two layers: a failed query leaves here as its error, while a successful but empty result means
  // null.
  auto r = PW_TRY(db::query::db_query(repo, *p, *q));
  if (!r) return json::Value(nullptr);
  json::Array rows;
  for (const db::DbRow& row : r->rows) rows.emplace_back(bridge::row_to_json(row));
  // Stays null for an ungrouped query; a grouped one without any groups answers [].
  json::Value groups(nullptr);
  if (r->groups) {
    json::Array list;
    for (const db::DbGroup& g : *r->groups) list.emplace_back(bridge::group_to_json(g));
    groups = json::Value(std::move(list));
  }
  json::Object types;
  for (const auto& [id, type] : r->computed_types) types.insert(id, type);
  json::Object errors;
  for (const auto& [id, e] : r->formula_errors) errors.insert(id, bridge::formula_error_to_json(e));
  json::Object out;
  out.insert("db", bridge::schema_to_json(r->schema));
  out.insert("title", r->title);
  out.insert("view", r->view ? json::Value(bridge::view_to_json(*r->view)) : json::Value(nullptr));
  out.insert("rows", std::move(rows));
  out.insert("groups", std::move(groups));
  out.insert("total", static_cast<std::int64_t>(r->total));
  out.insert("computedTypes", std::move(types));
  out.insert("formulaErrors", std::move(errors));
  return json::Value(std::move(out));
}

}  // namespace plumwick::desktop::cmd_db
