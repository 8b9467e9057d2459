// A database query: which rows of a database a view shows, in which order
// and groups. Every row is computed (derived cells included), then filtered
// by the view's and the request's filters, the time window and the search,
// sorted and grouped, and cut to the limit. A query has one work budget for
// all its formulas, so one that spends its limit on every row stops the
// query's remaining formulas with the limit error instead of hanging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crdt/database.h"
#include "crdt/json.h"
#include "engine/database/projection.h"
#include "engine/db/query.h"

namespace plumwick::db::query {

// Work units all formulas of one query may spend together: the per-row
// limit of two rows.
inline constexpr std::uint64_t kQueryWorkBudget = 2'000'000;

struct DbQuery {
  std::string db;
  std::optional<std::string> view;
  std::optional<ViewFilter> filter;
  std::optional<std::vector<ViewSort>> sorts;
  std::optional<ViewGroup> group;
  std::string search;
  std::optional<QueryWindow> window;
  std::optional<std::uint64_t> limit;
};

struct DbQueryResult {
  DbSchema schema;
  std::string title;
  std::optional<DbView> view;
  std::vector<DbRow> rows;
  std::optional<std::vector<DbGroup>> groups;
  std::uint64_t total = 0;
  std::vector<std::pair<std::string, std::string>> computed_types;
  std::vector<std::pair<std::string, formula::FormulaError>> formula_errors;
};

// The request of a "query" object; none when "db" is not a string.
std::optional<DbQuery> query_from_json(const json::Value& value);
// None when the database has no schema.
std::optional<DbQueryResult> db_query(repo::Repo& repo, Projection& projection, const DbQuery& query);
// (property id, "number" | "text" | "checkbox" | "date" | "person" |
// "relation") of every rollup and formula property, in schema order.
std::vector<std::pair<std::string, std::string>> computed_types(const std::vector<PropDef>& props,
                                                                const std::vector<FormulaProp>& formulas);
std::vector<std::pair<std::string, formula::FormulaError>> formula_errors(const std::vector<FormulaProp>& formulas);

}  // namespace plumwick::db::query
