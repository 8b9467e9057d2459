// Rollup aggregations: one value from the cells of a property of the rows a
// relation points to ("show", "sum", "count_unique", "earliest", ...). An
// unknown name aggregates as "show".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/db/values.h"

namespace plumwick::db::rollups {

enum class ResultKind : std::uint8_t { number, date, show };

// The kind of value an aggregation gives, as the queries type a rollup column.
ResultKind result_kind(std::string_view name);
// The aggregate of the inputs (one cell of `target` per related row, in
// relation order).
formula::Value compute(std::string_view name, const std::vector<CellValue>& inputs, const PropDef& target,
                       dates::Zone zone, const values::NameLookup& people, const values::NameLookup& pages);
// The values without repeats by their identity keys, first occurrences kept.
std::vector<formula::Value> unique_values(const std::vector<formula::Value>& values, dates::Zone zone);

}  // namespace plumwick::db::rollups
