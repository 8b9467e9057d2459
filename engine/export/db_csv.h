// A database saved as a CSV file: its table (column names, then one line of
// cell texts per row, as the cells display: option names, related pages'
// titles) written with a UTF-8 byte order mark, commas, quotes where needed
// and CR LF after every record. A cell a spreadsheet would run as a formula
// is written with a leading apostrophe (`formula_safe_cell`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::exports {

// The cell with an apostrophe before a leading "=", "+", "-", "@", tab or CR,
// unless it is a plain signed number such as "-12.5".
std::string formula_safe_cell(std::string cell);

// The table of a database as seen through one of its views (or through
// none): the header of column names (the title property first, then the
// view's properties, or every property without a view), then one line of
// cell texts per row in the query's order. Related pages show their titles
// (the rows' own titles first, then the page index), the current user
// their display name. "base de datos {id}" when the query fails.
Result<std::vector<std::vector<std::string>>> view_table(repo::Repo& repo, const std::string& db_id,
                                                         const std::optional<std::string>& view_id);
// One cell of a database's table inside an archive: its text as the cells
// display, and the pages a relation cell links to.
struct TableCell {
  std::string text;
  std::vector<std::string> pages;
};
struct ArchiveTable {
  std::vector<std::vector<TableCell>> records;  // the header first
  std::vector<std::string> row_ids;             // one per record after the header
  bool inline_db = false;                       // the database is shown inside its parent page
};
// The table a database is exported with inside an archive: the columns of
// its first view (every property when it has none) and every row, whatever
// the view filters, in the database's own order.
Result<ArchiveTable> archive_table(repo::Repo& repo, const std::string& db_id);

// "base de datos {id}" when the id names no database.
Result<std::string> db_csv_text(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& view_id);
// The whole text is built first and then written in one go, replacing the
// file; a write failure names the path.
Result<void> export_db_csv_file(repo::Repo& repo, const std::string& db_id, const std::filesystem::path& destination);

}  // namespace plumwick::exports
