/*
 * Keeps the SQL projection of databases and the in-memory cache in step with the page documents.
 * ensure_current compares a stored stamp once and rebuilds the tables when it differs; after that
 * each saved page passes through write_page, which updates the tables, the cached rows and the
 * dependent derived cells together. Reads go the other way: schema() and load_values fill a cache
 * entry on first use and answer from it later. The generation counters tell holders of older
 * results that something changed.
 */
#include "engine/database/projection.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/repo/repo.h"
#include "engine/store/db_projection.h"
#include "engine/store/page_index.h"

namespace plumwick::db {

namespace sql = store::db_projection;

namespace {

void warn(repo::Repo& repo, std::string_view what, const Error& e) {
  repo.warn("plumwick_engine::database", std::string(what) + ": " + e.message);
}

// The rows of a cached database that hold the page: (database id, record).
std::optional<std::pair<std::string, RowRecord>> cached_row(DbCache& cache, const std::string& page_id) {
  for (auto& [db_id, e] : cache.entries) {
    if (!e.rows) continue;
    if (auto it = e.rows->find(page_id); it != e.rows->end()) return std::pair{db_id, it->second};
  }
  return std::nullopt;
}

void drop_cached_row(DbCache& cache, const std::string& db_id, const std::string& page_id) {
  // find() is used so that dropping a row neither creates an entry nor marks the database as
  // recently used.
  DbCacheEntry* e = cache.find(db_id);
  if (!e) return;
  if (e->rows) e->rows->erase(page_id);
  e->row_index.reset();
  e->unique_ids.reset();
}

// Only unique_id properties are compared; a value present on one side alone counts as a
// difference.
bool unique_ids_differ(const DbSchema& schema, const RowRecord& a, const RowRecord& b) {
  for (const PropDef& p : schema.props) {
    if (p.type != "unique_id") continue;
    auto x = a.values.values.find(p.id);
    auto y = b.values.values.find(p.id);
    const bool hx = x != a.values.values.end();
    const bool hy = y != b.values.values.end();
    if (hx != hy || (hx && !(x->second == y->second))) return true;
  }
  return false;
}

}  // namespace

std::string Projection::stamp() const {
  // Row entries are computed with the zone, so a change of zone must rebuild the tables just as a
  // new version does.
  return std::to_string(kProjectionVersion) + "|" + std::string(dates::zone_name(cache_.zone));
}

void Projection::ensure_current(repo::Repo& repo) {
  if (cache_.ensured) return;
  // Set before the work, so a failed rebuild is not repeated on every later call to this object.
  cache_.ensured = true;
  if (auto loaded = repo.ensure_page_index(); !loaded) warn(repo, "índice de páginas", loaded.error());
  store::Db& db = repo.db();
  const std::string want = stamp();
  if (sql::read_stamp(db) != want) {
    // The whole rebuild runs in one savepoint: a statement that fails rolls
    // it back, the old tables stay, and the stamp is not written, so the
    // next opening tries again.
    bool ok = false;
    if (auto begun = sql::begin(db); !begun) {
      warn(repo, "proyección", begun.error());
    } else {
      ok = true;
      if (auto cleared = sql::clear(db); !cleared) {
        warn(repo, "proyección", cleared.error());
        ok = false;
      }
      cache_.projected.clear();
      std::vector<std::string> ids;
      // Databases and direct children of databases are the only pages rebuilt.
      for (const auto& [id, row] : repo.page_index().pages())
        if (row.is_db || row.parent.kind == store::ParentRef::Kind::db) ids.push_back(id);
      // Sorting gives the rebuild a fixed order whatever order the index holds its pages in.
      std::sort(ids.begin(), ids.end());
      for (const std::string& id : ids) {
        if (!ok) break;
        auto doc = repo.load_doc(id);
        // A document that is absent or cannot be loaded is passed over without failing the
        // rebuild.
        if (!doc || !*doc) continue;
        DocState state = std::move(**doc);
        if (!write_page_checked(repo, id, state)) ok = false;
        repo.cache_doc(id, std::move(state));
      }
      if (ok) {
        if (auto committed = sql::commit(db); !committed) {
          warn(repo, "proyección", committed.error());
          ok = false;
        }
      } else {
        sql::rollback(db);
      }
    }
    if (ok) {
      if (auto written = sql::write_stamp(db, want); !written) warn(repo, "proyección", written.error());
    }
    cache_.clear();
  }
  // Read from the tables whether or not the rebuild worked: after a rollback they hold the old
  // projection, while the set in memory lists only what the failed attempt reached.
  if (auto ids = sql::projected_ids(db)) cache_.projected = std::move(*ids);
  ++cache_.proj_gen;
}

// Gives false when a statement failed, which makes ensure_current roll back. The order matters:
// the schema part comes first, because the row part may compare unique ids against the cached
// schema.
bool Projection::write_page_checked(repo::Repo& repo, const std::string& page_id, DocState& state) {
  // A kept "no database" answer is read again once a page with the id is written.
  if (DbCacheEntry* e = cache_.find(page_id); e && !e->schema) e->schema_read = false;
  const store::PageRow* found = repo.page_index().row(page_id);
  // A page outside the index has nothing to project and counts as success.
  if (!found) return true;
  const store::PageRow row = *found;
  store::Db& db = repo.db();
  bool ok = true;
  const auto check = [&](const Result<void>& r) {
    if (!r) {
      warn(repo, "proyección", r.error());
      ok = false;
    }
  };

  // The database part.
  std::optional<DbSchema> schema = row.is_db ? database::schema_of(state) : std::nullopt;
  if (schema) {
    check(sql::write_props(db, page_id, schema->props));
    cache_.projected.insert(page_id);
    DbCacheEntry* e = cache_.find(page_id);
    // With no cached schema there is nothing to compare, so the write is treated as a schema
    // change. An equal schema keeps every derived cell.
    if (!e || !e->schema || !(*e->schema == *schema)) {
      if (e) {
        e->schema = std::make_shared<const DbSchema>(*schema);
        e->schema_read = true;
        e->formulas.reset();
        e->unique_ids.reset();
      }
      cache_.drop_all_derived();
    }
    ++cache_.proj_gen;
  } else if (cache_.projected.erase(page_id)) {
    // The page was a projected database and no longer has a schema, so its property rows and cache
    // entry go.
    check(sql::delete_props(db, page_id));
    cache_.entries.erase(page_id);
    cache_.drop_all_derived();
    ++cache_.proj_gen;
  }

  // Row membership.
  const std::optional<std::string> db_id =
      row.parent.kind == store::ParentRef::Kind::db ? std::optional<std::string>(row.parent.id) : std::nullopt;
  // A copy taken before the cached row is overwritten; later steps compare it with the new record
  // and need the database the row was in. It is empty when that database's rows are not loaded.
  const auto old = cached_row(cache_, page_id);

  // insert and erase report whether the set really changed, so saving an already trashed page
  // again does not move the counters.
  if (row.trashed_at ? cache_.trashed.insert(page_id).second : cache_.trashed.erase(page_id) > 0) {
    ++cache_.proj_gen;
    ++cache_.rows_gen;
  }

  if (!db_id) {
    auto removed = sql::delete_values(db, page_id);
    if (!removed) check(std::unexpected(removed.error()));
    // The count of deleted values covers rows whose database is not loaded, which the cache lookup
    // cannot see.
    if (old || (removed && *removed > 0)) {
      ++cache_.rows_gen;
      if (old) drop_cached_row(cache_, old->first, page_id);
      std::vector<std::string> ids{page_id};
      if (old) ids.push_back(old->first);
      cache_.invalidate(std::move(ids));
      ++cache_.proj_gen;
    }
    return ok;
  }

  // A row of a database: the latest edit stamp wins, the stored one on ties.
  std::optional<EditStamp> previous;
  if (old) {
    if (old->second.edited_at) previous = EditStamp{*old->second.edited_at, old->second.edited_by};
  } else if (auto stored = sql::edit_stamp(db, page_id)) {
    previous = *stored;
  }
  EditStamp edit{row.updated_at, row.updated_by};
  // With a stored time of 200, an index time of 150 or 200 keeps the stored time and user; 201
  // replaces both.
  if (previous && previous->at >= row.updated_at) edit = *previous;

  const PageMeta& page = state.refresh();
  const RowValues values = database::row_values(state);
  const std::vector<ProjEntry> entries = values::row_entries(page, values, cache_.zone, edit);
  // Values are replaced whole, so a cleared property leaves nothing behind. The insert is skipped
  // once any statement has failed.
  auto removed = sql::delete_values(db, page_id);
  if (!removed) check(std::unexpected(removed.error()));
  if (ok) check(sql::insert_values(db, *db_id, page_id, entries));
  const RowRecord record = values::row_record(entries);

  // Counts rows that joined or moved, and also a save whose old row was not cached; editing a
  // cached row in place leaves row lists valid.
  if (!old || old->first != *db_id) ++cache_.rows_gen;
  if (old && old->first != *db_id) drop_cached_row(cache_, old->first, page_id);
  if (DbCacheEntry* e = cache_.find(*db_id); e && e->rows) {
    if (ok) {
      (*e->rows)[page_id] = record;
      e->row_index.reset();
      // For a row already cached, the unique id table is rebuilt only when one of those values
      // changed or there is no schema to tell.
      if (old && (!e->schema || unique_ids_differ(*e->schema, old->second, record))) e->unique_ids.reset();
    } else {
      // What the tables hold is unknown now: load it again when needed.
      e->rows.reset();
      e->row_index.reset();
      e->unique_ids.reset();
    }
  }
  // Cells may depend on the row, its former database or its present one. Repeated ids are
  // harmless, as invalidate visits each once.
  std::vector<std::string> ids{page_id};
  if (old) ids.push_back(old->first);
  ids.push_back(*db_id);
  cache_.invalidate(std::move(ids));
  ++cache_.proj_gen;
  return ok;
}

void Projection::write_page(repo::Repo& repo, const std::string& page_id, DocState& state) {
  (void)write_page_checked(repo, page_id, state);
}

// Clears only the cache and the counters; no statement runs on the tables here.
void Projection::forget_page(repo::Repo&, const std::string& page_id) {
  if (!cache_.ensured) return;
  if (cache_.projected.erase(page_id)) {
    cache_.entries.erase(page_id);
    cache_.drop_all_derived();
  }
  // The page's former parent is not passed in, so every loaded database is searched.
  for (auto& [db_id, e] : cache_.entries) {
    if (e.rows && e.rows->erase(page_id)) {
      e.row_index.reset();
      e.unique_ids.reset();
    }
  }
  cache_.invalidate({page_id});
  ++cache_.proj_gen;
  ++cache_.rows_gen;
}

void Projection::load_values(repo::Repo& repo, const std::string& db_id) {
  DbCacheEntry& e = cache_.entry(db_id);
  // A failed load leaves `rows` unset, so the next call tries again.
  if (e.rows) return;
  // The statement gives a database's values property by property, so each
  // value finds its row's builder by the row id.
  std::vector<std::pair<std::string, values::RowRecordBuilder>> built;
  // Holds positions instead of pointers, because the vector may move its builders as it grows.
  std::unordered_map<std::string, std::size_t, store::TextHash, std::equal_to<>> slots;  // looked up by view
  auto loaded = sql::each_value(repo.db(), db_id, [&](std::string_view row_id, const ProjEntryView& value) {
    auto it = slots.find(row_id);
    if (it == slots.end()) {
      it = slots.emplace(std::string(row_id), built.size()).first;
      built.emplace_back(std::string(row_id), values::RowRecordBuilder{});
    }
    built[it->second].second.add(value);
  });
  if (!loaded) {
    warn(repo, "proyección", loaded.error());
    return;
  }
  // Sorts positions rather than the builders: row ids c, a, b give the order 1, 2, 0. The ids then
  // arrive ascending, so the end hint below is right for each insertion.
  std::vector<std::size_t> order(built.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return built[a].first < built[b].first; });
  std::map<std::string, RowRecord> rows;
  for (std::size_t i : order) rows.emplace_hint(rows.end(), std::move(built[i].first), built[i].second.take());
  e.rows = std::move(rows);
}

RowRecord Projection::row(repo::Repo& repo, const std::string& db_id, const std::string& row_id) {
  const RowRecord* found = find_row(repo, db_id, row_id);
  return found ? *found : RowRecord{};
}

// The pointer leads into the cache entry, so it must not be kept past a page write, a forget or a
// call that may evict the entry. Null means the row is absent or the load failed.
const RowRecord* Projection::find_row(repo::Repo& repo, const std::string& db_id, const std::string& row_id) {
  load_values(repo, db_id);
  DbCacheEntry& e = cache_.entry(db_id);
  if (!e.rows) return nullptr;
  auto it = e.rows->find(row_id);
  return it == e.rows->end() ? nullptr : &it->second;
}

std::optional<DbSchema> Projection::db_schema(repo::Repo& repo, const std::string& db_id) {
  auto stored = schema(repo, db_id);
  if (!stored) return std::nullopt;
  return *stored;
}

std::shared_ptr<const DbSchema> Projection::schema(repo::Repo& repo, const std::string& db_id) {
  ensure_current(repo);
  if (DbCacheEntry* e = cache_.find(db_id); e && e->schema_read) {
    // Called only to stamp the use, which find() does not do. The schema returned next may be
    // null, the kept answer for an id that is no database.
    cache_.entry(db_id);
    return e->schema;
  }
  // An index that cannot be read answers "none" without it being kept.
  if (!repo.ensure_page_index()) return nullptr;
  const store::PageRow* row = repo.page_index().row(db_id);
  if (!row || !row->is_db) {
    DbCacheEntry& e = cache_.entry(db_id);
    e.schema.reset();
    e.schema_read = true;
    return nullptr;
  }
  // The qualified name picks the base reader; an unqualified call would come back to this class's
  // db_schema and from there to schema() without end.
  std::optional<DbSchema> read = repo::DatabaseProjection::db_schema(repo, db_id);
  // A failed read is not kept, so the next call reads the document again.
  if (!read) return nullptr;
  auto shared = std::make_shared<const DbSchema>(std::move(*read));
  DbCacheEntry& e = cache_.entry(db_id);
  e.schema = shared;
  e.schema_read = true;
  return shared;
}

void Projection::forget_unique_ids(repo::Repo&, const std::string& db_id) {
  if (DbCacheEntry* e = cache_.find(db_id)) e->unique_ids.reset();
}

std::shared_ptr<Projection> make_projection(std::string_view zone_name) {
  auto zone = dates::zone_named(zone_name);
  // An unknown zone name falls back to the machine's local zone, and to UTC when that is not known
  // either.
  if (!zone) zone = dates::zone_named(dates::local_zone_name());
  return std::make_shared<Projection>(zone.value_or(dates::utc_zone()));
}

// Null when the hook is empty or holds another kind of projection, so callers must check it.
Projection* projection_of(repo::Repo& repo) { return dynamic_cast<Projection*>(repo.hooks().database.get()); }

}  // namespace plumwick::db
