/*
 * Wraps a caller's saves in one savepoint and, when they fail, brings memory back in step with the
 * database. Open editors are flushed and the page index rows copied before the body runs; a
 * failure feeds that copy to the restore step, which then reloads editors and resets the caches.
 */
#include "engine/database/all_or_nothing.h"

#include <map>
#include <optional>

#include "engine/database/projection.h"
#include "engine/repo/repo.h"
#include "engine/store/db_projection.h"

namespace plumwick::db::ops {

namespace {

// The open page's editor over its stored state again; the undo history of
// the rolled-back edits goes with them.
void reload_open(repo::Repo& repo, const std::string& id) {
  if (!repo.reload_open_page(id)) repo.warn("plumwick_engine::database", "no se pudo recargar el doc " + id);
}

void restore_memory(repo::Repo& repo, const std::vector<std::string>& doc_ids,
                    const std::map<std::string, std::optional<store::PageRow>>& rows) {
  // An id with no row in the copy was not indexed before the body ran, so an index row it has now
  // came from the body and is removed.
  for (const auto& [id, row] : rows) {
    if (row)
      repo.page_index().put_page(*row);
    else if (repo.page_index().row(id))
      repo.page_index().remove_page(id);
  }
  repo.drop_doc_cache();
  for (const std::string& id : doc_ids) reload_open(repo, id);
  if (Projection* projection = projection_of(repo)) {
    DbCache& cache = projection->cache();
    cache.clear();
    if (auto ids = store::db_projection::projected_ids(repo.db())) cache.projected = std::move(*ids);
    // clear() leaves the counters alone, so both are moved here to make row lists stamped with an
    // earlier count out of date.
    ++cache.proj_gen;
    ++cache.rows_gen;
  }
}

}  // namespace

Result<void> all_or_nothing(repo::Repo& repo, const std::vector<std::string>& doc_ids,
                            const std::function<Result<void>()>& body) {
  PW_TRY(repo.ensure_page_index());
  for (const std::string& id : doc_ids)
    if (repo.open_doc(id)) PW_TRY(repo.flush_open_doc(id, std::nullopt));
  std::map<std::string, std::optional<store::PageRow>> rows;
  for (const std::string& id : doc_ids) {
    const store::PageRow* row = repo.page_index().row(id);
    rows.emplace(id, row ? std::optional<store::PageRow>(*row) : std::nullopt);
  }
  auto done = store::in_savepoint(repo.db(), body);
  if (!done) restore_memory(repo, doc_ids, rows);
  return done;
}

}  // namespace plumwick::db::ops
