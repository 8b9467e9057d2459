#include "engine/export/db_csv.h"

#include <fstream>
#include <map>
#include <system_error>

#include "crdt/database.h"
#include "crdt/database_export.h"
#include "crdt/rich_text.h"
#include "engine/database/query.h"
#include "engine/db/dates.h"
#include "engine/db/values.h"
#include "engine/io/csv.h"
#include "engine/io/md_text.h"
#include "engine/repo/repo.h"

namespace plumwick::exports {

namespace db_csv_local {
namespace {

// A spreadsheet runs a cell that begins with "=", "+", "-" or "@" (or a tab
// or CR before one) as a formula; such a cell gets a leading apostrophe, so
// it opens as the text it is. A plain signed number ("-12.5", "+3",
// "-1,234.5", "-5%") stays as it is: it holds nothing to run.
bool plain_signed_number(std::string_view cell) {
  if (cell.size() < 2 || (cell[0] != '-' && cell[0] != '+')) return false;
  std::string_view rest = cell.substr(1);
  if (rest.back() == '%') rest.remove_suffix(1);
  bool digit = false;
  for (char c : rest) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != ',')
      return false;
  }
  return digit;
}

}  // namespace
}  // namespace db_csv_local
using namespace db_csv_local;

std::string formula_safe_cell(std::string cell) {
  if (cell.empty()) return cell;
  const char first = cell[0];
  const bool trigger = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
  if (trigger && !plain_signed_number(cell)) cell.insert(cell.begin(), '\'');
  return cell;
}

namespace db_csv_local {
namespace {

// One text per column, as people read the cells: rich texts with their
// mentions written out, option names, related pages' titles, dates and
// numbers in their display form, several texts joined by ", ".
std::vector<std::string> row_cell_texts(const std::vector<PropDef>& columns, const db::DbRow& row, db::dates::Zone zone,
                                        const db::values::NameLookup& people, const db::values::NameLookup& pages) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const PropDef& p : columns) {
    std::string joined;
    for (const auto& [id, cell] : row.values) {
      if (id != p.id) continue;
      if (cell.kind == db::CellValue::Kind::text) {
        joined = io::md::inline_plain_text(cell.text, pages, people);
        break;
      }
      for (const std::string& t : db::values::cell_texts(cell, &p.options, zone, people, pages))
        joined += (joined.empty() ? "" : ", ") + t;
      break;
    }
    out.push_back(std::move(joined));
  }
  return out;
}

}  // namespace
}  // namespace db_csv_local

Result<std::vector<std::vector<std::string>>> view_table(repo::Repo& repo, const std::string& db_id,
                                                         const std::optional<std::string>& view_id) {
  db::Projection* projection = db::projection_of(repo);
  if (!projection) return err("base de datos " + db_id);
  db::query::DbQuery query;
  query.db = db_id;
  query.view = view_id;
  auto result = PW_TRY(db::query::db_query(repo, *projection, query));
  if (!result) return err("base de datos " + db_id);
  const std::string user_name = repo.kv_get("user_name").value_or("");

  // Titles of the pages the rows link to, then of the rows themselves.
  std::map<std::string, std::optional<std::string>> titles;
  for (const db::DbRow& row : result->rows)
    for (const auto& [id, cell] : row.values)
      if (cell.kind == db::CellValue::Kind::relation)
        for (const std::string& target : cell.items)
          if (!titles.contains(target)) {
            const store::PageRow* page = repo.page_index().row(target);
            titles.emplace(target, page ? std::optional<std::string>(page->title) : std::nullopt);
          }
  for (const db::DbRow& row : result->rows) titles[row.id] = rich_text::plain_text(row.title);

  // Pages mentioned in texts are found in the page index.
  const db::values::NameLookup pages = [&](const std::string& id) -> std::optional<std::string> {
    if (auto it = titles.find(id); it != titles.end()) return it->second;
    const store::PageRow* page = repo.page_index().row(id);
    return page ? std::optional<std::string>(page->title) : std::nullopt;
  };
  const db::values::NameLookup people = [&](const std::string& id) -> std::optional<std::string> {
    if (id == repo.user_id() && !user_name.empty()) return user_name;
    return std::nullopt;
  };
  const db::dates::Zone zone = db::dates::zone_or_utc(db::dates::local_zone_name());
  const DbView* view = result->view ? &*result->view : nullptr;
  const auto texts = [&](const std::vector<PropDef>& columns, const db::DbRow& row) {
    return row_cell_texts(columns, row, zone, people, pages);
  };
  return plumwick::database::export_table(result->schema, view, result->rows, texts);
}

Result<std::string> db_csv_text(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& view_id) {
  auto records = PW_TRY(view_table(repo, db_id, view_id));
  for (auto& record : records)
    for (std::string& cell : record) cell = formula_safe_cell(std::move(cell));
  return io::csv::write_records(records, U',', true);
}

Result<void> export_db_csv_file(repo::Repo& repo, const std::string& db_id, const std::filesystem::path& destination) {
  const std::string text = PW_TRY(db_csv_text(repo, db_id, std::nullopt));
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) return err(destination.string() + ": " + std::error_code(errno, std::generic_category()).message());
  return {};
}

}  // namespace plumwick::exports
