/*
 * Turns the text of a CSV into a database description held in memory, writing nothing to the
 * workspace. The first record gives the names, and the records after it both decide the column
 * types and become the rows. Field 0 is the title and is not typed, so position i in the columns
 * and in the property ids stands for field i + 1 of a record. The id callbacks of the settings are
 * called without a check, so they must be set.
 */
#include "engine/import/csv_table.h"

#include <algorithm>
#include <span>

#include "crdt/sequence/rich_text.h"
#include "engine/import/cells.h"
#include "engine/io/csv.h"
#include "engine/io/text.h"

namespace plumwick::imports::database {

std::vector<std::string> column_cells(const std::vector<io::csv::Record>& records, std::size_t index) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const io::csv::Record& r : records) out.push_back(index < r.size() ? r[index] : std::string());
  return out;
}

std::vector<io::csv::InferredColumn> detect_columns(const std::vector<std::string>& names,
                                                const std::vector<io::csv::Record>& records,
                                                const io::csv::ColumnTypingContext& ctx) {
  std::vector<io::csv::InferredColumn> out;
  // The names decide how many columns there are: with one name or none the result is empty,
  // whatever the records hold.
  for (std::size_t c = 1; c < names.size(); ++c)
    out.push_back(io::csv::detect_column_type(c, names[c], column_cells(records, c), ctx));
  return out;
}

std::vector<NewRow> convert_csv_rows(const std::vector<io::csv::Record>& records,
                                     const std::vector<io::csv::InferredColumn>& columns,
                                     const std::vector<std::string>& prop_ids,
                                     const std::function<std::string()>& new_page_id) {
  std::vector<NewRow> out;
  out.reserve(records.size());
  for (const io::csv::Record& r : records) {
    NewRow row;
    row.content.cells.reserve(columns.size());
    // The first field is the title; the columns are the fields after it.
    const std::span<const std::string> fields = std::span<const std::string>(r).subspan(r.empty() ? 0 : 1);
    // The title is already cut off, so value i belongs to column i and takes `prop_ids[i]`; a
    // value that is absent adds no cell to the row.
    std::vector<std::optional<db::CellValue>> values = typed_row(columns, fields, 0, columns.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i]) row.content.cells.emplace_back(prop_ids[i], std::move(*values[i]));
    row.id = new_page_id();
    const std::string_view title = r.empty() ? std::string_view() : io::trim(r[0]);
    row.content.title = title.empty() ? RichText() : RichText{Run::text_run(std::string(title))};
    out.push_back(std::move(row));
  }
  return out;
}

CsvTable read_csv_rows(std::string_view text, const std::string& page_id, const DatabasePlace& place, bool inline_db,
                       const TableImportSettings& settings) {
  io::csv::Records read = io::csv::read_table_records(text, -1);
  std::vector<io::csv::Record>& records = read.records;
  // A copy, since the erase below removes the record it comes from.
  const io::csv::Record header = records.empty() ? io::csv::Record() : records.front();
  if (!records.empty()) records.erase(records.begin());
  // The widest record sets the width: a header of 2 fields over a record of 4 gives 4 columns, so
  // no field is dropped. The minimum of 1 leaves a title column even for a text without records.
  std::size_t width = std::max<std::size_t>(header.size(), 1);
  for (const io::csv::Record& r : records) width = std::max(width, r.size());
  std::vector<std::string> padded = io::csv::column_names(header);
  padded.resize(width);
  // Named again so that the empty names added by the resize go through the naming too.
  const std::vector<std::string> names = io::csv::column_names(padded);

  io::csv::ColumnTypingContext ctx;
  ctx.lang = settings.lang;
  ctx.region = settings.region;
  ctx.new_id = settings.new_short_id;
  ctx.max_options = 40;
  ctx.delimiter = read.delimiter;
  ctx.time_zone = settings.time_zone;

  CsvTable out;
  out.columns = detect_columns(names, records, ctx);
  std::vector<std::string> prop_ids;
  // Made once and used for both the properties and the rows' cells, which ties each cell to its
  // property.
  for (std::size_t i = 0; i < out.columns.size(); ++i) prop_ids.push_back(settings.new_short_id());
  NewDatabase& db = out.database;
  db.target = SchemaTarget{SchemaTarget::NewPage{inline_db}};
  db.place = place;
  db.id = page_id;
  db.title_prop_name = names[0];
  for (std::size_t i = 0; i < out.columns.size(); ++i) db.props.push_back(column_property(out.columns[i], prop_ids[i]));
  db.view_name = settings.view_name;
  db.rows = convert_csv_rows(records, out.columns, prop_ids, settings.new_page_id);
  return out;
}

}  // namespace plumwick::imports::database
