#include "engine/export/db_csv.h"

#include <fstream>
#include <system_error>

#include "crdt/database.h"
#include "crdt/database_export.h"
#include "crdt/rich_text.h"
#include "engine/db/dates.h"
#include "engine/db/values.h"
#include "engine/io/csv.h"
#include "engine/repo/repo.h"

namespace plumwick::exports {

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

std::string formula_safe_cell(std::string cell) {
  if (cell.empty()) return cell;
  const char first = cell[0];
  const bool trigger = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
  if (trigger && !plain_signed_number(cell)) cell.insert(cell.begin(), '\'');
  return cell;
}

Result<std::string> db_csv_text(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& view_id) {
  const DocState* page = repo.load_doc_state(db_id);
  std::optional<DbSchema> schema = page ? plumwick::database::schema_of(*page) : std::nullopt;
  if (!schema) return err("base de datos " + db_id);
  const DbView* view = nullptr;
  if (view_id)
    for (const DbView& v : schema->views)
      if (v.id == *view_id) view = &v;
  // Cells as people read them: option names, related pages' titles, dates
  // and numbers in their display form, several texts joined by ", ".
  const db::values::NameLookup pages = [&repo](const std::string& id) -> std::optional<std::string> {
    if (const store::PageRow* row = repo.page_index().row(id)) return row->title;
    return std::nullopt;
  };
  const db::dates::Zone zone = db::dates::zone_or_utc(db::dates::local_zone_name());
  struct Row {
    RowValues values;
    RichText title;
  };
  std::vector<Row> rows;
  for (const std::string& id : repo.database_rows(db_id)) {
    const DocState* s = repo.load_doc_state(id);
    if (!s) continue;
    // Read in place: a copy of every row's whole state costs more than the table.
    const FugueSeq* title = s->sequence(Path{"title"});
    rows.push_back({plumwick::database::row_values(*s), title ? fugue::runs(*title) : RichText{}});
  }
  const auto texts = [&](const std::vector<PropDef>& columns, const Row& row) {
    std::vector<std::string> out;
    for (const PropDef& p : columns) {
      const db::CellValue cell = db::values::read_cell(p, row.values, row.title);
      std::string joined;
      for (const std::string& t : db::values::cell_texts(cell, &p.options, zone, db::values::no_names(), pages))
        joined += (joined.empty() ? "" : ", ") + t;
      out.push_back(std::move(joined));
    }
    return out;
  };
  auto records = plumwick::database::export_table(*schema, view, rows, texts);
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
