/*
 * Writes imported tables into the repository one after another, each inside its own savepoint. For
 * each table the schema goes first, onto a new or an existing page, and then the rows, which are
 * created or adopted under that page. A failure or cancellation undoes the current table and ends
 * the run, while finished tables stay and are reported along with the error. One counter runs
 * across all tables for progress.
 */
#include "engine/import/create.h"

#include "crdt/units/fractional.h"
#include "engine/repo/repo.h"
#include "engine/store/sqlite.h"

namespace plumwick::imports::database {

std::vector<PropDef> table_properties(const NewDatabase& table) {
  std::vector<PropDef> out;
  PropDef title;
  title.id = "title";
  title.name = table.title_prop_name;
  title.type = "title";
  title.k = "a0";
  out.push_back(std::move(title));
  // Keys are made after the title's "a0", one for each property, and used by position. If the
  // second of three properties brings its own key, the others still take the first and third
  // generated ones.
  auto keys = fractional::n_keys_between(std::string_view("a0"), std::nullopt, table.props.size());
  for (std::size_t i = 0; i < table.props.size(); ++i) {
    PropDef p = table.props[i];
    if (p.k.empty() && keys && i < keys->size()) p.k = (*keys)[i];
    out.push_back(std::move(p));
  }
  return out;
}

PropMap properties_by_id(const std::vector<PropDef>& props) {
  PropMap out;
  for (const PropDef& p : props) out.emplace(p.id, p);
  return out;
}

namespace {

// One table: its database page, then its rows. `touched` collects every page
// written, so that a rolled-back table can be dropped from the caches.
// Counts the pages written and asks before each one whether to stop.
struct Pacer {
  // Held by reference, so the caller's progress object must outlive the run. Either callback may
  // be empty.
  const TableProgress& progress;
  std::size_t written = 0, total = 0;
  Result<void> before() const {
    if (progress.cancelled && progress.cancelled()) return err("importación cancelada");
    return {};
  }
  void after() {
    ++written;
    if (progress.on_page) progress.on_page(written, total);
  }
};

Result<void> write_table(repo::Repo& repo, const NewDatabase& table, std::string_view zone,
                         const std::function<std::string()>& new_view_id, std::vector<std::string>& touched,
                         std::vector<std::string>& rows_written, Pacer& pacer) {
  PW_TRY(pacer.before());
  const std::vector<PropDef> props = table_properties(table);
  const std::vector<DbView> views = {plumwick::database::new_view(new_view_id(), table.view_name, "table", "a0")};
  if (std::holds_alternative<SchemaTarget::ExistingPage>(table.target.target)) {
    // A missing target page fails the whole table, unlike a missing row page, which is skipped.
    if (!repo.page_index().row(table.id)) return err(repo::fill("página {}", table.id));
    // Recorded before the write, so that a page whose write fails halfway is also dropped from
    // memory after the rollback.
    touched.push_back(table.id);
    PW_TRY(repo.edit(table.id, repo::EditOptions::on_page(), [&](Editor& e) -> Result<void> {
      return plumwick::database::write_schema(e, table.target, props, views);
    }));
  } else {
    touched.push_back(table.id);
    PW_TRY(repo.create_page_with(table.place.parent, table.id, table.place.after, table.place.icon, table.place.title,
                                 [&](Editor& e, const repo::NewPageMeta& m) {
                                   return write_database_page_meta(e, m, table, props, views);
                                 }));
  }
  pacer.after();

  const PropMap by_id = properties_by_id(props);
  // One key per row, matched by index. A skipped row leaves its key unused, and the others keep
  // their order.
  const std::vector<std::string> keys =
      PW_TRY(fractional::n_keys_between(std::nullopt, std::nullopt, table.rows.size()));
  const store::ParentRef parent = store::ParentRef::db(table.id);
  const json::Value parent_value = repo::parent_json(parent);
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const NewRow& row = table.rows[i];
    PW_TRY(pacer.before());
    if (row.existing) {
      // Such a row is neither counted as written nor returned among the pages.
      if (!repo.page_index().row(row.id)) continue;  // a member page that is gone
      touched.push_back(row.id);
      PW_TRY(repo.edit(row.id, repo::EditOptions::on_page(), [&](Editor& e) {
        adopt_row_page(e, keys[i], parent_value, row.content, by_id, zone);
      }));
    } else {
      touched.push_back(row.id);
      PW_TRY(repo.create_page_with(parent, row.id, std::nullopt, std::nullopt, "",
                                   [&](Editor& e, const repo::NewPageMeta& m) -> Result<void> {
                                     // The metadata arrives const, so a copy takes the row's own
                                     // sort key, which keeps the new page in table order.
                                     repo::NewPageMeta meta = m;
                                     meta.sort = keys[i];
                                     repo::Repo::write_new_page_meta(e, meta);
                                     write_row_content(e, row.content, by_id, zone, true);
                                     return {};
                                   }));
    }
    rows_written.push_back(row.id);
    pacer.after();
  }
  return {};
}

}  // namespace

DatabaseWrite create_database_page(repo::Repo& repo, const std::vector<NewDatabase>& tables,
                                   std::string_view time_zone, const std::function<std::string()>& new_view_id,
                                   const TableProgress& progress) {
  DatabaseWrite out;
  Pacer pacer{progress};
  // One page for the database plus one for each row: tables of 3 and 5 rows make 4 + 6 = 10.
  for (const NewDatabase& table : tables) pacer.total += 1 + table.rows.size();
  if (auto loaded = repo.ensure_page_index(); !loaded) {
    out.error = std::move(loaded).error();
    return out;
  }
  for (const NewDatabase& table : tables) {
    std::vector<std::string> touched, rows;
    const std::size_t written_before = pacer.written;
    // The lists are declared outside the savepoint because the failure branch still needs to know
    // which pages were touched.
    auto written = store::in_savepoint(repo.db(), [&]() -> Result<void> {
      return write_table(repo, table, time_zone, new_view_id, touched, rows, pacer);
    });
    if (!written) {
      // The table's savepoint is rolled back: what the repository still holds
      // in memory of its pages is dropped, and the index is read again.
      for (const std::string& id : touched) (void)repo.load_doc(id);
      // If the index cannot be read again it is emptied, so that it does not go on naming pages
      // that were rolled back.
      if (auto reloaded = repo.page_index().load(repo.db()); !reloaded) repo.page_index().clear();
      // Pages of the undone table no longer count as written.
      pacer.written = written_before;
      out.error = std::move(written).error();
      return out;
    }
    out.databases.push_back(table.id);
    // Rows are reported only once their table has succeeded; adopted pages are included with the
    // new ones.
    out.pages.insert(out.pages.end(), rows.begin(), rows.end());
  }
  return out;
}

}  // namespace plumwick::imports::database
