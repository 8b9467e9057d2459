#include "engine/export/db_csv.h"

#include <fstream>
#include <system_error>

#include "crdt/database.h"
#include "crdt/database_export.h"
#include "crdt/rich_text.h"
#include "engine/io/csv.h"
#include "engine/repo/repo.h"

namespace plumwick::exports {

Result<std::string> db_csv_text(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& view_id) {
  const DocState* page = repo.load_doc_state(db_id);
  std::optional<DbSchema> schema = page ? plumwick::database::schema_of(*page) : std::nullopt;
  if (!schema) return err("base de datos " + db_id);
  const DbView* view = nullptr;
  if (view_id)
    for (const DbView& v : schema->views)
      if (v.id == *view_id) view = &v;
  std::vector<ExportRow> rows;
  for (const std::string& id : repo.database_rows(db_id)) {
    const DocState* s = repo.load_doc_state(id);
    if (!s) continue;
    DocState state = *s;
    ExportRow row;
    row.title = rich_text::plain_text(state.refresh().title);
    RowValues values = plumwick::database::row_values(state);
    row.cells = std::move(values.values);
    for (const auto& [prop, text] : values.texts) row.cells[prop] = json::Value(rich_text::plain_text(text));
    for (const auto& [prop, items] : values.sets) {
      json::Array list;
      for (const std::string& item : items) list.push_back(json::Value(item));
      row.cells[prop] = json::Value(std::move(list));
    }
    rows.push_back(std::move(row));
  }
  return io::csv::write_records(plumwick::database::export_table(*schema, view, rows), U',', true);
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
