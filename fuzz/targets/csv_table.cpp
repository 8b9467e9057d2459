// The CSV readers and the typing of imported columns. Whatever the bytes,
// the writer's text of the records reads back as the same records, and
// every column types and converts without failing.
#include <string>

#include "engine/import/cells.h"
#include "engine/io/csv.h"
#include "engine/io/csv_columns.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(csv_table) {
  const std::vector<io::csv::Record> records = io::csv::read_records(data);
  PW_FUZZ_CHECK(io::csv::read_records(io::csv::write_records(records, U',', true), U',') == records,
                "written records read back as they were");
  const io::csv::Records table = io::csv::read_table_records(data, -1);
  if (table.records.empty()) return;
  std::size_t width = 1;
  for (const io::csv::Record& r : table.records) width = std::max(width, r.size());
  std::vector<std::string> header = table.records[0];
  header.resize(std::min<std::size_t>(width, 16));
  const std::vector<std::string> names = io::csv::column_names(header);
  PW_FUZZ_CHECK(names.size() == header.size(), "one name per column");
  io::csv::ColumnTypingContext ctx;
  ctx.new_id = [n = 0]() mutable { return std::to_string(++n); };
  ctx.delimiter = table.delimiter;
  for (std::size_t c = 1; c < names.size(); ++c) {
    std::vector<std::string> cells;
    for (std::size_t r = 1; r < table.records.size() && r < 64; ++r)
      cells.push_back(c < table.records[r].size() ? table.records[r][c] : std::string());
    const io::csv::InferredColumn column = io::csv::detect_column_type(c, names[c], cells, ctx);
    for (const std::string& cell : cells) (void)imports::database::parse_cell(column, cell);
  }
}
