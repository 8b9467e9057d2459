// A CSV file that becomes one database: its records read with the voted
// delimiter, its columns named and typed, every record after the header a
// new row page with typed values.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/import/create.h"
#include "engine/io/csv.h"
#include "engine/io/csv_columns.h"

namespace plumwick::imports::database {

struct TableImportSettings {
  std::string lang = "en";
  std::string region;
  std::string view_name = "Table";
  std::function<std::string()> new_page_id;
  std::function<std::string()> new_short_id;
  std::string time_zone = "UTC";
  bool strip_property_lines = false;
};

struct CsvTable {
  NewDatabase database;
  std::vector<io::csv::InferredColumn> columns;  // the columns after the first
};

// The cells of column `index` over every record ("" past a record's end).
std::vector<std::string> column_cells(const std::vector<io::csv::Record>& records, std::size_t index);
// One typed column per column from the second to the last.
std::vector<io::csv::InferredColumn> detect_columns(const std::vector<std::string>& names,
                                                const std::vector<io::csv::Record>& records,
                                                const io::csv::ColumnTypingContext& ctx);
// One new row per record: the trimmed first cell as its title, the other
// cells converted by their column (`prop_ids` in the order of `columns`).
std::vector<NewRow> convert_csv_rows(const std::vector<io::csv::Record>& records,
                                     const std::vector<io::csv::InferredColumn>& columns,
                                     const std::vector<std::string>& prop_ids,
                                     const std::function<std::string()>& new_page_id);
// The database of a CSV text, to be made at `place` as the page `page_id`.
CsvTable read_csv_rows(std::string_view text, const std::string& page_id, const DatabasePlace& place, bool inline_db,
                       const TableImportSettings& settings);

}  // namespace plumwick::imports::database
