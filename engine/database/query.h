// A database query: which rows of a database a view shows, in which order
// and groups. Every row is computed (derived cells included), then filtered
// by the view's and the request's filters, the time window and the search,
// sorted and grouped, and cut to the limit. Each row's formulas evaluate
// within their own work limit, so a value never depends on the other rows of
// the query; a query whose rows spend more than its own limit together fails
// as a whole instead of running on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crdt/database/database.h"
#include "crdt/json/json.h"
#include "engine/database/projection.h"
#include "engine/db/query.h"

namespace plumwick::db::query {

// Work units the formulas of all rows of one query may have spent together
// (those of rows already computed count too, so the answer does not depend
// on what is cached): the per-row limit of twenty rows, a few seconds of
// work at most.
inline constexpr std::uint64_t kQueryWorkLimit = 20'000'000;
// The error code of a query past that limit.
inline constexpr std::string_view kQueryLimitCode = "query_limit";

struct DbQuery {
  std::string db;
  std::optional<std::string> view;
  std::optional<ViewFilter> filter;
  std::optional<std::vector<ViewSort>> sorts;
  std::optional<ViewGroup> group;
  std::string search;
  std::optional<QueryWindow> window;
  std::optional<std::uint64_t> limit;
  // Not read from the request.
  std::uint64_t work_limit = kQueryWorkLimit;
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
// None when the database has no schema; the "query_limit" error when the
// rows' formulas spent more than kQueryWorkLimit together.
Result<std::optional<DbQueryResult>> db_query(repo::Repo& repo, Projection& projection, const DbQuery& query);
// (property id, "number" | "text" | "checkbox" | "date" | "person" |
// "relation") of every rollup and formula property, in schema order.
std::vector<std::pair<std::string, std::string>> computed_types(const std::vector<PropDef>& props,
                                                                const std::vector<FormulaProp>& formulas);
std::vector<std::pair<std::string, formula::FormulaError>> formula_errors(const std::vector<FormulaProp>& formulas);

}  // namespace plumwick::db::query
