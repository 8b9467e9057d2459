#include "engine/store/docs.h"

namespace plumwick::store {

std::optional<DocMeta> doc_meta(Db& db, std::string_view id) {
  auto q = db.cached("SELECT space_id, kind, key_ver, deleted, applied_seq FROM doc WHERE id = ?1");
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  DocMeta m;
  m.space_id = r.text(0);
  m.kind = r.text(1);
  m.key_ver = r.integer(2);
  m.deleted = r.integer(3);
  m.applied_seq = r.integer(4);
  if (!r.ok()) return std::nullopt;
  return m;
}

Result<void> insert_doc(Db& db, std::string_view id, std::string_view space_id, std::string_view kind) {
  return db.run("INSERT INTO doc(id, space_id, kind, key_ver) VALUES (?1, ?2, ?3, 0)", id, space_id, kind);
}

std::optional<StoredDoc> stored_doc(Db& db, std::string_view id) {
  auto q = db.cached("SELECT state, deleted FROM doc WHERE id = ?1");
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  StoredDoc out;
  out.state = r.opt_blob(0);
  out.deleted = r.integer(1) != 0;
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<Bytes> doc_state(Db& db, std::string_view id) {
  auto stored = stored_doc(db, id);
  if (!stored) return std::nullopt;
  return std::move(stored->state);
}

Result<void> write_doc_state(Db& db, std::string_view id, const DocStateWrite& write) {
  auto q = PW_TRY(db.cached("UPDATE doc SET state = ?1, vv = ?2, lamport = ?3, next_ctr = ?4 WHERE id = ?5"));
  PW_TRY(q.bind_all(write.state, write.vv, write.lamport, write.next_ctr, id));
  return q.run();
}

Result<void> tombstone_doc(Db& db, std::string_view id) {
  return db.run("UPDATE doc SET deleted = 1, state = NULL WHERE id = ?1", id);
}

Result<void> delete_doc(Db& db, std::string_view id) { return db.run("DELETE FROM doc WHERE id = ?1", id); }

Result<void> raise_applied_seq(Db& db, std::string_view id, std::int64_t seq) {
  return db.run("UPDATE doc SET applied_seq = MAX(applied_seq, ?1) WHERE id = ?2", seq, id);
}

Result<void> reset_applied_seq(Db& db, std::string_view id) {
  return db.run("UPDATE doc SET applied_seq = 0 WHERE id = ?1", id);
}

Result<void> add_since_snap(Db& db, std::string_view id, std::int64_t count) {
  return db.run("UPDATE doc SET since_snap = since_snap + ?1 WHERE id = ?2", count, id);
}

Result<void> raise_key_ver(Db& db, std::string_view id, std::int64_t key_ver) {
  return db.run("UPDATE doc SET key_ver = MAX(key_ver, ?1) WHERE id = ?2", key_ver, id);
}

Result<void> set_doc_space(Db& db, std::string_view id, std::string_view space_id, KeyVersion key_ver) {
  if (key_ver == KeyVersion::reset)
    return db.run("UPDATE doc SET space_id = ?1, key_ver = 0 WHERE id = ?2", space_id, id);
  return db.run("UPDATE doc SET space_id = ?1 WHERE id = ?2", space_id, id);
}

}  // namespace plumwick::store
