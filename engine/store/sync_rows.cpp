/*
 * Moves the sync columns of documents and spaces between the store's tables and plain structs. The
 * document queries share one column order, which a single reader decodes by position. Functions
 * that return a vector or an optional turn a failed query into an empty or shortened result, so
 * their callers cannot tell an error from missing rows; those that return a Result hand query
 * errors on.
 */
#include "engine/store/sync_rows.h"

#include <algorithm>
#include <string>

#include "engine/store/kv.h"

namespace plumwick::store {

namespace {

// A document's sync row; whether a checkpoint upload was asked for ("cpreq:"
// + id in the key-value table) is read in the same statement.
constexpr std::string_view kDocsOfSpace =
    "SELECT id, space_id, kind, key_ver, state IS NOT NULL, applied_seq, since_snap, deleted, "
    "EXISTS (SELECT 1 FROM kv WHERE kv.key = 'cpreq:' || doc.id) FROM doc WHERE space_id = ?1";
// This and the next two are appended to kDocsOfSpace, so each starts with a space and AND to
// extend its WHERE clause.
constexpr std::string_view kRegistering = " AND key_ver < 1 AND deleted = 0";
constexpr std::string_view kRemoving = " AND deleted != 0";
// The only fragment with a second parameter. A checkpoint request selects a document even when its
// since_snap is below ?2.
constexpr std::string_view kSnapshots =
    " AND deleted = 0 AND key_ver >= 1 AND state IS NOT NULL"
    " AND (since_snap >= ?2 OR EXISTS (SELECT 1 FROM kv WHERE kv.key = 'cpreq:' || doc.id))";
// The column list must stay the same as in kDocsOfSpace, since rows of both go through
// read_sync_doc.
constexpr std::string_view kOneDoc =
    "SELECT id, space_id, kind, key_ver, state IS NOT NULL, applied_seq, since_snap, deleted, "
    "EXISTS (SELECT 1 FROM kv WHERE kv.key = 'cpreq:' || doc.id) FROM doc WHERE id = ?1";

std::optional<SyncDoc> read_sync_doc(Row& r) {
  SyncDoc d;
  d.id = r.text(0);
  d.space_id = r.text(1);
  d.kind = r.text(2);
  d.key_ver = r.integer(3);
  d.has_state = r.integer(4) != 0;
  d.applied_seq = r.integer(5);
  d.since_snap = r.integer(6);
  d.deleted = r.integer(7) != 0;
  d.checkpoint_requested = r.integer(8) != 0;
  // Checked after the last column, so one unreadable value drops the whole row instead of giving a
  // half-filled document.
  if (!r.ok()) return std::nullopt;
  return d;
}

// The rows the statement gives, those that read.
std::vector<SyncDoc> docs_of(Query& q) {
  std::vector<SyncDoc> out;
  while (true) {
    auto has = q.step();
    // An error and the end of the rows both stop here, and the rows read before an error are still
    // returned.
    if (!has || !*has) break;
    Row r = q.row();
    if (auto d = read_sync_doc(r)) out.push_back(std::move(*d));
  }
  return out;
}

}  // namespace

std::vector<SyncDoc> sync_docs(Db& db, std::string_view space_id) {
  auto q = db.prepare(kDocsOfSpace);
  if (!q || !q->bind(1, space_id)) return {};
  return docs_of(*q);
}

std::vector<SyncDoc> sync_docs(Db& db, std::string_view space_id, SyncDocsFor wanted, std::int64_t since_snap_from) {
  std::string sql(kDocsOfSpace);
  switch (wanted) {
    case SyncDocsFor::registering: sql += kRegistering; break;
    case SyncDocsFor::removing: sql += kRemoving; break;
    case SyncDocsFor::snapshots: sql += kSnapshots; break;
  }
  // The text has just three forms, because the space id and the threshold are bound rather than
  // written into it.
  auto q = db.cached(sql);
  if (!q || !q->bind(1, space_id)) return {};
  // The other two statements have no ?2, and SQLite refuses to bind a parameter that the statement
  // lacks.
  if (wanted == SyncDocsFor::snapshots && !q->bind(2, since_snap_from)) return {};
  return docs_of(*q);
}

std::optional<SyncDoc> sync_doc(Db& db, std::string_view id) {
  auto q = db.cached(kOneDoc);
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  return read_sync_doc(r);
}

void apply_open_doc_rule(SyncDoc& doc, const std::optional<std::pair<std::int64_t, std::string>>& pending) {
  // The maximum keeps a stale pending value from lowering the row: with applied_seq 5, a pending 9
  // gives 9 and a pending 3 leaves 5. A pending value for another space changes nothing.
  if (pending && pending->second == doc.space_id) doc.applied_seq = std::max(doc.applied_seq, pending->first);
}

// The two sequences and roster_n keep their default of 0.
SpaceSyncRow SpaceSyncRow::make(std::string id, std::string kind, std::string role, std::int64_t epoch) {
  SpaceSyncRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.role = std::move(role);
  r.epoch = epoch;
  return r;
}

std::vector<SpaceSyncRow> space_sync_rows(Db& db) {
  std::vector<SpaceSyncRow> out;
  auto q = db.prepare("SELECT id, kind, role, epoch, pulled_seq, docs_seq, roster_n FROM space");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    SpaceSyncRow s;
    s.id = r.text(0);
    s.kind = r.text(1);
    s.role = r.text(2);
    s.epoch = r.integer(3);
    s.pulled_seq = r.integer(4);
    s.docs_seq = r.integer(5);
    s.roster_n = r.integer(6);
    if (r.ok()) out.push_back(std::move(s));
  }
  return out;
}

Result<void> upsert_space_sync_row(Db& db, const SpaceSyncRow& row) {
  // An existing row is kept by IGNORE and then updated in place, so columns not named in the
  // UPDATE survive, which REPLACE would not allow. For a new row, the UPDATE fills in the
  // sequences and roster_n.
  PW_TRY(db.run("INSERT OR IGNORE INTO space(id, kind, role, epoch) VALUES (?1, ?2, ?3, ?4)", row.id, row.kind,
                row.role, row.epoch));
  return db.run(
      "UPDATE space SET kind = ?1, role = ?2, epoch = ?3, pulled_seq = ?4, docs_seq = ?5, roster_n = ?6 WHERE id = ?7",
      row.kind, row.role, row.epoch, row.pulled_seq, row.docs_seq, row.roster_n, row.id);
}

std::optional<SpaceSyncRow> space_by_id(Db& db, std::string_view id) {
  // Reads the whole space table and compares ids here. The returned row can be moved out because
  // the vector is a temporary that lives only for the loop.
  for (auto& s : space_sync_rows(db))
    if (s.id == id) return std::move(s);
  return std::nullopt;
}

Result<void> record_snapshot(Db& db, std::string_view doc_id, std::string_view kind, std::int64_t seq) {
  // The reset count takes the document out of SyncDocsFor::snapshots: with a threshold of 50, a
  // count of 60 selects it and 0 does not, unless a checkpoint is requested.
  if (kind == "compact") return db.run("UPDATE doc SET snap_seq = ?1, since_snap = 0 WHERE id = ?2", seq, doc_id);
  if (kind != "checkpoint") return {};
  (void)kv_delete(db, {"cpreq:" + std::string(doc_id)});  // a request left behind only asks again
  // Without a local checkpoint the subquery is NULL, which matches no id, so no row changes and
  // the call still succeeds.
  return db.run(
      "UPDATE checkpoint SET covers_seq = ?1 WHERE id = (SELECT id FROM checkpoint WHERE doc_id = ?2 AND kind = "
      "'local' ORDER BY at DESC LIMIT 1)",
      seq, doc_id);
}

// Looks at rows of kind 'checkpoint', while record_snapshot updates a 'local' one, so recording an
// upload does not itself move this start.
std::optional<std::int64_t> checkpoint_start(Db& db, std::string_view doc_id) {
  return query_int(db, "SELECT MAX(covers_seq) FROM checkpoint WHERE doc_id = ?1 AND kind = 'checkpoint'", doc_id);
}

// A document with a state or a deleted one is a plain false; a missing or unreadable row is an
// error.
Result<bool> snapshot_installable(Db& db, std::string_view doc_id) {
  Query q = PW_TRY(db.prepare("SELECT state IS NOT NULL, deleted FROM doc WHERE id = ?1"));
  PW_TRY(q.bind(1, doc_id));
  if (!PW_TRY(q.step())) return err("doc " + std::string(doc_id) + " desconocido");
  Row r = q.row();
  bool has_state = r.integer(0) != 0;
  bool deleted = r.integer(1) != 0;
  if (!r.ok()) return err("doc " + std::string(doc_id) + ": fila ilegible");
  return !has_state && !deleted;
}

Result<void> set_snapshot_seq(Db& db, std::string_view doc_id, std::int64_t seq) {
  return in_savepoint(db, [&] {
    // Both sequences take ?1 as given, with no maximum, so a lower `seq` would move applied_seq
    // back.
    return db.run("UPDATE doc SET applied_seq = ?1, snap_seq = ?1, since_snap = 0 WHERE id = ?2", seq, doc_id);
  });
}

Result<std::vector<std::string>> doc_ids_of_space(Db& db, std::string_view space_id) {
  Query q = PW_TRY(db.prepare("SELECT id FROM doc WHERE space_id = ?1"));
  PW_TRY(q.bind(1, space_id));
  std::vector<std::string> out;
  // Unlike in docs_of, a failed step returns the error, so a partial list is not taken for the
  // whole space. A row whose id does not read is still skipped.
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string id = r.text(0);
    if (r.ok()) out.push_back(std::move(id));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> doc_kinds_of_space(Db& db, std::string_view space_id) {
  Query q = PW_TRY(db.prepare("SELECT id, kind FROM doc WHERE space_id = ?1"));
  PW_TRY(q.bind(1, space_id));
  std::vector<std::pair<std::string, std::string>> out;
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string id = r.text(0);
    std::string kind = r.text(1);
    if (r.ok()) out.emplace_back(std::move(id), std::move(kind));
  }
  return out;
}

Result<void> delete_space_rows(Db& db, std::string_view space_id) {
  return in_savepoint(db, [&]() -> Result<void> {
    // An error leaves the lambda at once, so the later deletes do not run.
    PW_TRY(db.run("DELETE FROM tag WHERE space_id = ?1", space_id));
    PW_TRY(db.run("DELETE FROM space WHERE id = ?1", space_id));
    return db.run("DELETE FROM member WHERE space_id = ?1", space_id);
  });
}

}  // namespace plumwick::store
