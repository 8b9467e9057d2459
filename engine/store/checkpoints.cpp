/*
 * Reads and writes stored document versions with one SQL statement per function. The time of the
 * last local version is kept apart, on the doc row: inserting, pruning or deleting versions does
 * not touch it, so a caller that adds a version sets it with set_last_checkpoint_at.
 */
#include "engine/store/checkpoints.h"

namespace plumwick::store {

Result<std::int64_t> checkpoint_count(Db& db, std::string_view doc_id) {
  auto q = PW_TRY(db.prepare("SELECT COUNT(*) FROM checkpoint WHERE doc_id = ?1"));
  PW_TRY(q.bind(1, doc_id));
  // COUNT(*) gives one row even for a document without versions, so only a failed step needs
  // handling.
  PW_TRY(q.step());
  Row row = q.row();
  const std::int64_t count = row.integer(0);
  if (!row.ok()) return err("checkpoint: recuento ilegible");
  return count;
}

Result<void> insert_local_checkpoint(Db& db, std::string_view doc_id, std::int64_t at, std::string_view authors,
                                     Blob body) {
  return db.run(
      "INSERT INTO checkpoint(doc_id, kind, server_id, covers_seq, at, authors, body) "
      "VALUES (?1, 'local', NULL, NULL, ?2, ?3, ?4)",
      doc_id, at, authors, body);
}

std::optional<std::int64_t> last_checkpoint_at(Db& db, std::string_view doc_id) {
  return query_int(db, "SELECT last_checkpoint_at FROM doc WHERE id = ?1", doc_id);
}

Result<void> set_last_checkpoint_at(Db& db, std::string_view doc_id, std::int64_t at) {
  return db.run("UPDATE doc SET last_checkpoint_at = ?1 WHERE id = ?2", at, doc_id);
}

// The kind test stands in both queries: outside it spares the server's versions, inside it keeps
// them from using up the kept places. With local times 10, 20 and 30 and kept 2, the version at 10
// goes. A kept of 0 removes every local version; a negative one removes none, as SQLite reads a
// negative LIMIT as no limit.
Result<void> prune_local_checkpoints(Db& db, std::string_view doc_id, std::int64_t kept) {
  return db.run(
      "DELETE FROM checkpoint WHERE doc_id = ?1 AND kind = 'local' AND id NOT IN "
      "(SELECT id FROM checkpoint WHERE doc_id = ?1 AND kind = 'local' ORDER BY at DESC LIMIT ?2)",
      doc_id, kept);
}

// Removes versions of both kinds, unlike pruning.
Result<void> delete_checkpoints_of(Db& db, std::string_view doc_id) {
  return db.run("DELETE FROM checkpoint WHERE doc_id = ?1", doc_id);
}

std::optional<Bytes> checkpoint_body(Db& db, std::int64_t id, std::string_view doc_id) {
  // Matching the document as well means an id that belongs to another document reads as absent.
  auto q = db.prepare("SELECT body FROM checkpoint WHERE id = ?1 AND doc_id = ?2");
  if (!q || !q->bind_all(id, doc_id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  auto body = r.opt_blob(0);
  if (!r.ok()) return std::nullopt;
  return body;
}

std::optional<std::string> checkpoint_doc(Db& db, std::int64_t id) {
  auto q = db.prepare("SELECT doc_id FROM checkpoint WHERE id = ?1");
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  auto doc = r.opt_text(0);
  if (!r.ok()) return std::nullopt;
  return doc;
}

Result<std::vector<CheckpointEntry>> checkpoint_list(Db& db, std::string_view doc_id, std::int64_t limit) {
  auto q = PW_TRY(db.prepare("SELECT id, at, kind FROM checkpoint WHERE doc_id = ?1 ORDER BY at DESC LIMIT ?2"));
  PW_TRY(q.bind_all(doc_id, limit));
  std::vector<CheckpointEntry> out;
  for (;;) {
    // The result is examined by hand instead of with PW_TRY, so an error is returned only when
    // preparing or binding fails.
    auto has = q.step();
    if (!has || !*has) break;
    Row r = q.row();
    CheckpointEntry e{r.integer(0), r.integer(1), r.text(2)};
    if (r.ok()) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace plumwick::store
