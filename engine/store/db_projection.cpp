/*
 * Keeps the properties and values of databases as plain table rows that can be queried, with a
 * stamp in the kv table. Writers replace properties per database and add or delete values per row;
 * readers get back single numbers, ids or a stream of values. Changes spanning several calls are
 * grouped by begin and then commit or rollback, which share one savepoint name. The writers do not
 * open that savepoint themselves, so the caller does it when they must succeed or fail together.
 */
#include "engine/store/db_projection.h"

#include <cmath>
#include <limits>

#include "engine/db/numbers.h"
#include "engine/store/kv.h"

namespace plumwick::store::db_projection {

namespace {

std::optional<double> opt_real(Row& r, int col) {
  // Tested first so that a null stays apart from a stored 0.
  if (r.is_null(col)) return std::nullopt;
  return r.real(col);
}


}  // namespace

Result<void> clear(Db& db) {
  PW_TRY(db.exec("DELETE FROM db_value"));
  return db.exec("DELETE FROM db_prop");
}

Result<void> delete_props(Db& db, const std::string& db_id) {
  return db.run("DELETE FROM db_prop WHERE db_id = ?1", db_id);
}

Result<void> write_props(Db& db, const std::string& db_id, const std::vector<PropDef>& props) {
  // Clears the old rows first, so a property no longer in the list does not linger. An empty list
  // leaves the database with no rows here, and projected_ids then does not report it.
  PW_TRY(delete_props(db, db_id));
  for (const PropDef& p : props) {
    PW_TRY(db.run("INSERT OR REPLACE INTO db_prop(db_id, prop_id, name, type, sort_key, cfg) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  db_id, p.id, p.name, p.type, p.k, json::to_text(json::Value(p.cfg))));
  }
  return {};
}

Result<std::int64_t> delete_values(Db& db, const std::string& row_id) {
  Query q = PW_TRY(db.cached("DELETE FROM db_value WHERE row_id = ?1"));
  PW_TRY(q.bind(1, row_id));
  PW_TRY(q.run());
  // Read straight after the delete, because the count belongs to the latest statement that changed
  // rows.
  return db.changes();
}

// Adds or replaces entries but removes none: an older entry missing from the list stays until
// delete_values is called for the row.
Result<void> insert_values(Db& db, const std::string& db_id, const std::string& row_id,
                           const std::vector<db::ProjEntry>& entries) {
  for (const db::ProjEntry& e : entries) {
    Query q = PW_TRY(db.cached(
        "INSERT OR REPLACE INTO db_value(db_id, row_id, prop_id, ord, text_v, num_v, date_v, date_end, sort_v) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    PW_TRY(q.bind_all(db_id, row_id, e.key, e.ord, e.text_v, e.num_v, e.date_v, e.date_end, e.sort_v));
    PW_TRY(q.run());
  }
  return {};
}

Result<std::optional<db::EditStamp>> edit_stamp(Db& db, const std::string& row_id) {
  Query q = PW_TRY(db.cached("SELECT num_v, text_v FROM db_value WHERE row_id = ?1 AND prop_id = ?2"));
  // The stamp is stored as an ordinary value of the row under the key "~edited", so delete_values
  // removes it with the others.
  PW_TRY(q.bind_all(row_id, "~edited"));
  if (!PW_TRY(q.step())) return std::optional<db::EditStamp>();
  Row r = q.row();
  const auto num = opt_real(r, 0);
  auto by = r.opt_text(1);
  if (!r.ok()) return std::optional<db::EditStamp>();
  // A null number becomes 0, while a missing or unreadable row gives no stamp at all.
  return std::optional<db::EditStamp>(db::EditStamp{num ? db::saturating_i64(*num) : 0, std::move(by)});
}

Result<std::optional<std::int64_t>> largest_number(Db& db, const std::string& db_id, const std::string& prop_id) {
  Query q = PW_TRY(db.prepare("SELECT MAX(num_v) FROM db_value WHERE db_id = ?1 AND prop_id = ?2 AND ord = 0"));
  PW_TRY(q.bind_all(db_id, prop_id));
  if (!PW_TRY(q.step())) return std::optional<std::int64_t>();
  Row r = q.row();
  const auto num = opt_real(r, 0);
  // MAX over no rows still yields one row, holding null, so an empty property is recognised here
  // and not by the step.
  if (!r.ok() || !num) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(db::saturating_i64(*num));
}

Result<std::set<std::string>> projected_ids(Db& db) {
  Query q = PW_TRY(db.prepare("SELECT DISTINCT db_id FROM db_prop"));
  std::set<std::string> out;
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string id = r.text(0);
    if (r.ok()) out.insert(std::move(id));
  }
  return out;
}

// The row id and the texts of an entry are views into the current result row. The callback must
// copy what it wants to keep, since the next step invalidates them.
Result<void> each_value(Db& db, const std::string& db_id,
                        const std::function<void(std::string_view row_id, const db::ProjEntryView&)>& each) {
  // The sort value is only tested for null in SQL, so its content is not handed over.
  Query q = PW_TRY(db.cached("SELECT row_id, prop_id, ord, text_v, num_v, sort_v IS NOT NULL FROM db_value WHERE "
                             "db_id = ?1"));
  PW_TRY(q.bind(1, db_id));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    const std::string_view row_id = r.text_view(0);
    db::ProjEntryView e;
    e.key = r.text_view(1);
    e.ord = r.integer(2);
    if (!r.is_null(3)) e.text_v = r.text_view(3);
    e.num_v = opt_real(r, 4);
    e.has_sort = r.integer(5) != 0;
    if (r.ok()) each(row_id, e);
  }
  return {};
}

std::optional<std::string> read_stamp(Db& db) { return kv_get(db, kStampKey); }

Result<void> write_stamp(Db& db, const std::string& stamp) {
  return db.run("INSERT OR REPLACE INTO kv(key, value) VALUES (?1, ?2)", kStampKey, stamp);
}

// A savepoint also works inside a transaction that is already open, where a plain BEGIN would
// fail.
Result<void> begin(Db& db) { return db.exec("SAVEPOINT dbproj"); }

Result<void> commit(Db& db) {
  auto released = db.exec("RELEASE dbproj");
  // A failed release can leave the savepoint open, so the changes are undone before its error is
  // returned.
  if (!released) rollback(db);
  return released;
}

void rollback(Db& db) {
  // ROLLBACK TO undoes the changes but leaves the savepoint in place, so RELEASE has to follow. If
  // that fails, the whole transaction is rolled back, including work done before begin.
  if (!db.exec("ROLLBACK TO dbproj; RELEASE dbproj")) (void)db.exec("ROLLBACK");
}

}  // namespace plumwick::store::db_projection
