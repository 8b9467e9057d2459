/*
 * Reads a database through a query and turns its rows into tables of display texts, for a CSV file
 * or for an archive. Both paths start in `query_table`, which gathers the rows and the name
 * lookups, and continue in `table_texts`, which renders them. The CSV path then guards the cells
 * against running as formulas and joins them into one text; the archive path instead keeps the row
 * ids and the related page ids beside the unguarded texts.
 */
#include "engine/export/db_csv.h"

#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "crdt/database/database.h"
#include "crdt/database/database_export.h"
#include "crdt/sequence/rich_text.h"
#include "engine/database/query.h"
#include "engine/db/dates.h"
#include "engine/db/values.h"
#include "engine/io/csv.h"
#include "engine/io/formula_cells.h"
#include "engine/io/md_text.h"
#include "engine/repo/repo.h"

namespace plumwick::exports {

std::string formula_safe_cell(std::string cell) {
  if (io::csv::runs_as_formula(cell)) cell.insert(cell.begin(), '\'');
  return cell;
}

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
    // Stored values are searched by property id. A row without an entry for the column still
    // yields an empty text, so the texts stay aligned with the columns.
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

namespace {

// A database's rows read through a query, with the names its cells show:
// related pages by their titles (the rows' own titles first, then the page
// index), the current user by the account's display name.
struct QueriedTable {
  db::query::DbQueryResult result;
  // An entry without a title marks a page the index does not know.
  std::map<std::string, std::optional<std::string>> titles;
  // `pages` refers to `titles` of this same object, so the object must stay at one address.
  db::values::NameLookup pages, people;
  db::dates::Zone zone;
};

Result<std::unique_ptr<QueriedTable>> query_table(repo::Repo& repo, const std::string& db_id,
                                                  const std::optional<std::string>& view_id) {
  db::Projection* projection = db::projection_of(repo);
  // A missing projection and an empty query result give the same error; a failure inside the query
  // is passed up as it is.
  if (!projection) return err("base de datos " + db_id);
  db::query::DbQuery query;
  query.db = db_id;
  query.view = view_id;
  auto result = PW_TRY(db::query::db_query(repo, *projection, query));
  if (!result) return err("base de datos " + db_id);
  // Placed on the heap before the lookup below captures `titles` by reference: returning the
  // pointer leaves the map where it is.
  auto out = std::make_unique<QueriedTable>();
  out->result = std::move(*result);
  auto& titles = out->titles;
  for (const db::DbRow& row : out->result.rows)
    for (const auto& [id, cell] : row.values)
      if (cell.kind == db::CellValue::Kind::relation)
        for (const std::string& target : cell.items)
          if (!titles.contains(target)) {
            const store::PageRow* page = repo.page_index().row(target);
            titles.emplace(target, page ? std::optional<std::string>(page->title) : std::nullopt);
          }
  // Assignment rather than emplace, so that a row's own title replaces one the loop above took
  // from the page index, as when rows relate to each other.
  for (const db::DbRow& row : out->result.rows) titles[row.id] = rich_text::plain_text(row.title);

  // Pages mentioned in texts are found in the page index.
  out->pages = [&repo, &titles](const std::string& id) -> std::optional<std::string> {
    if (auto it = titles.find(id); it != titles.end()) return it->second;
    const store::PageRow* page = repo.page_index().row(id);
    return page ? std::optional<std::string>(page->title) : std::nullopt;
  };
  // The display name is read once, here, but `repo` is held by reference and must outlive the
  // table.
  out->people = [&repo, user_name = repo.kv_get("user_name").value_or("")](
                    const std::string& id) -> std::optional<std::string> {
    if (id == repo.user_id() && !user_name.empty()) return user_name;
    return std::nullopt;
  };
  out->zone = db::dates::zone_or_utc(db::dates::local_zone_name());
  return out;
}

std::vector<std::vector<std::string>> table_texts(const QueriedTable& t, const DbView* view) {
  const auto texts = [&](const std::vector<PropDef>& columns, const db::DbRow& row) {
    return row_cell_texts(columns, row, t.zone, t.people, t.pages);
  };
  return plumwick::database::export_table(t.result.schema, view, t.result.rows, texts);
}

}  // namespace

Result<std::vector<std::vector<std::string>>> view_table(repo::Repo& repo, const std::string& db_id,
                                                         const std::optional<std::string>& view_id) {
  const auto table = PW_TRY(query_table(repo, db_id, view_id));
  // The view pointer points into `table`, which lives until the texts are built.
  return table_texts(*table, table->result.view ? &*table->result.view : nullptr);
}

Result<ArchiveTable> archive_table(repo::Repo& repo, const std::string& db_id) {
  // Queried without a view, so that no view's filter drops rows; the first view is used below for
  // its columns.
  const auto table = PW_TRY(query_table(repo, db_id, std::nullopt));
  const DbSchema& schema = table->result.schema;
  const DbView* first = schema.views.empty() ? nullptr : &schema.views.front();
  const std::vector<std::vector<std::string>> texts = table_texts(*table, first);
  // Built from the same schema and view as the texts, so that index `c` means the same column in
  // both.
  const std::vector<PropDef> columns = plumwick::database::export_columns(schema, first);
  ArchiveTable out;
  out.inline_db = schema.inline_db;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    // Record 0 is the header, so record 3 belongs to `rows[2]`.
    const db::DbRow* row = r ? &table->result.rows[r - 1] : nullptr;
    if (row) out.row_ids.push_back(row->id);
    std::vector<TableCell>& record = out.records.emplace_back();
    for (std::size_t c = 0; c < texts[r].size(); ++c) {
      TableCell cell{texts[r][c], {}};
      if (row && c < columns.size())
        for (const auto& [id, value] : row->values)
          if (id == columns[c].id && value.kind == db::CellValue::Kind::relation)
            cell.pages.assign(value.items.begin(), value.items.end());
      record.push_back(std::move(cell));
    }
  }
  return out;
}

Result<std::string> db_csv_text(repo::Repo& repo, const std::string& db_id, const std::optional<std::string>& view_id) {
  auto records = PW_TRY(view_table(repo, db_id, view_id));
  // The header is guarded too, since a property name can also begin with "=".
  for (auto& record : records)
    for (std::string& cell : record) cell = formula_safe_cell(std::move(cell));
  return io::csv::write_records(records, U',', true);
}

Result<void> export_db_csv_file(repo::Repo& repo, const std::string& db_id, const std::filesystem::path& destination) {
  // Built before the file is opened, because opening truncates it: a failed query leaves an
  // existing file untouched.
  const std::string text = PW_TRY(db_csv_text(repo, db_id, std::nullopt));
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing writes out what is still buffered, so a failure at that point is caught by the check
  // below.
  if (out) out.close();
  if (!out) return err(destination.string() + ": " + std::error_code(errno, std::generic_category()).message());
  return {};
}

}  // namespace plumwick::exports
