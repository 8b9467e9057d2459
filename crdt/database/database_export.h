// The table of texts a database is exported as (the CSV export): a header
// line of column names, then one line of cell texts per row.
//
// The columns are the title property first, then the view's columns (shown
// or hidden) that name a property of the schema, or every property without a
// view. The cell texts come from a `row_cells_text` callable the caller
// passes: (columns, row) -> one text per column. The database engine plugs in
// its own row type and formatting context there; `ExportRow` with
// `plain_row_cells_text` is the simple form used until then.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "crdt/database/database.h"
#include "crdt/json/json.h"

namespace plumwick {

// A row as handed to the export: its title and its cells by property id.
struct ExportRow {
  std::string title;
  std::map<std::string, json::Value> cells;
};

namespace database {

// The export's columns in order.
std::vector<PropDef> export_columns(const DbSchema& schema, const DbView* view);

// Cell texts: the title for "title"; a text as is; other scalars as their
// JSON text; an array of scalars joined with ", "; anything else (missing,
// null, objects) as the canonical JSON text, or empty for missing and null.
std::vector<std::string> plain_row_cells_text(const std::vector<PropDef>& columns, const ExportRow& row);

template <class Row, class CellsText>
std::vector<std::vector<std::string>> export_table(const DbSchema& schema, const DbView* view,
                                                   const std::vector<Row>& rows, CellsText&& row_cells_text) {
  const std::vector<PropDef> columns = export_columns(schema, view);
  std::vector<std::vector<std::string>> lines;
  lines.reserve(rows.size() + 1);
  std::vector<std::string> header;
  header.reserve(columns.size());
  for (const PropDef& c : columns) header.push_back(c.name);
  lines.push_back(std::move(header));
  for (const Row& row : rows) lines.push_back(row_cells_text(columns, row));
  return lines;
}

inline std::vector<std::vector<std::string>> export_table(const DbSchema& schema, const DbView* view,
                                                          const std::vector<ExportRow>& rows) {
  return export_table(schema, view, rows, plain_row_cells_text);
}

}  // namespace database
}  // namespace plumwick
