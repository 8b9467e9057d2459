// Cell texts of an imported column converted into database values by the
// column's typing, the date value a row stores, and the property definition
// of an imported column.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/database/database.h"
#include "engine/db/values.h"
#include "engine/io/csv_columns.h"

namespace plumwick::imports::database {

// Nothing for a blank cell and for a number, date or select that does not
// read; a checkbox word outside the list is false; a multi-select cell none
// of whose pieces names an option is the empty set.
std::optional<db::CellValue> parse_cell(const io::csv::InferredColumn& column, std::string_view text);

// The values of cells first .. end-1, each converted by the column at the
// same position (`parse_cell`); a position past the cells reads as "".
std::vector<std::optional<db::CellValue>> typed_row(const std::vector<io::csv::InferredColumn>& columns,
                                                    std::span<const std::string> cells, std::size_t first,
                                                    std::size_t end);

// A parsed date, or a range ordered start first, as a row stores it: dates
// YYYY-MM-DD, times HH:MM, no zone.
DateValue date_cell_value(const io::csv::DateTimeParse& start, const std::optional<io::csv::DateTimeParse>& end);

// The property of a column: its name, type, configuration and options, with
// an order key left for the database creation to assign.
PropDef column_property(const io::csv::InferredColumn& column, std::string prop_id);

}  // namespace plumwick::imports::database
