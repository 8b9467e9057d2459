// What a database query does with computed rows: filter trees of
// conditions, the time window, search, the multi-key sort and grouping,
// with the query texts and emptiness rules these share. Nothing here fails:
// a condition that cannot be applied holds, a sort or group on an unknown
// property is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/json/json.h"
#include "engine/db/dates.h"
#include "engine/db/rows.h"

namespace plumwick::db::query {

// Property id -> record, none for an id the schema lacks.
using PropLookup = std::function<const PropDef*(const std::string&)>;

// ---- Filters ----

// Emptiness of a cell for filtering, sorting and grouping; no cell is empty.
bool cell_empty(const CellValue* cell);
// A number of a cell: numbers, checkboxes (1/0), unique ids, computed numbers.
std::optional<double> cell_number(const CellValue* cell);
// A comparison value as a number: a JSON number, or a string that reads
// whole as one.
std::optional<double> value_number(const json::Value* v);
bool compare_numbers(std::string_view op, std::optional<double> x, std::optional<double> y);
// The text of a cell that search, text conditions and groups use.
std::string cell_text(const CellValue* cell, const PropDef* prop);
std::string formula_text(const formula::Value& value);
// A comparison day: {"date": "YYYY-MM-DD"} or {"rel": "today" ...}.
std::optional<dates::CivilDay> filter_date(const json::Value* v, std::int64_t now, dates::Zone zone);
std::int64_t day_start(const dates::CivilDay& day, dates::Zone zone);
std::int64_t day_end(const dates::CivilDay& day, dates::Zone zone);
bool filter_matches(std::string_view op, const json::Value* v, const CellValue* cell, const PropDef* prop,
                    std::int64_t now, dates::Zone zone);
bool eval_filter(const ViewFilter* filter, const DbRow& row, const PropLookup& props, std::int64_t now,
                 dates::Zone zone);

// ---- Window, search, sort ----

struct QueryWindow {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string prop;
  std::optional<std::string> end;
};

bool in_window(const DbRow& row, const QueryWindow& window, dates::Zone zone);
// The folded search text occurs in a text, title, url, email, phone, select
// or multi-select cell.
bool matches_search(const DbRow& row, const std::vector<PropDef>& props, std::string_view search);

using SortKey = std::variant<std::monostate, double, std::string>;
SortKey sort_key(const CellValue* cell, const PropDef& prop, dates::Zone zone);
// Two present keys: negative, zero or positive.
int compare_keys(const SortKey& a, const SortKey& b);
// Stable sort by the keys, rows without a value last in either direction,
// ties by order key then id.
void sort_rows(std::vector<const DbRow*>& rows, const std::vector<ViewSort>& sorts, const PropLookup& props,
               dates::Zone zone);

// ---- Groups ----

struct LabelContext {
  std::string user_id;
  std::string user_name;
};

std::optional<DbGroup> build_group(const std::string& key, const std::vector<const DbRow*>& rows,
                                   const ViewGroup& group, const PropDef& prop, std::optional<std::uint64_t> limit,
                                   const LabelContext& labels);
std::vector<DbGroup> group_rows(const std::vector<const DbRow*>& rows, const ViewGroup& group, const PropDef& prop,
                                std::optional<std::uint64_t> limit, dates::Zone zone, const LabelContext& labels);

// The range [start, end] in epoch milliseconds of a timestamp, a date or a
// computed date; none for anything else.
std::optional<std::pair<std::int64_t, std::int64_t>> cell_range(const CellValue* cell, dates::Zone zone);
// The cell of a row for a property id; null when the row has none.
const CellValue* row_cell(const DbRow& row, const std::string& prop_id);

}  // namespace plumwick::db::query
