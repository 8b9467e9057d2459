/*
 * Reads and writes the doc table, one SQL statement per call apart from the batched insert.
 * Readers share read_doc_meta for the header columns and read_stored_state for the state columns,
 * so each query has to select those columns in the order the helpers expect. Writers that save a
 * state first pass through state_bytes, which chooses the bytes and the outbox row they are
 * deflated against, then store both together. That pairing is what later lets stored_doc find the
 * dictionary again. The remaining writers change a counter, the space or the deleted flag, most of
 * them inside SQL without a read beforehand.
 */
#include "engine/store/docs.h"

#include "engine/crypto/compress.h"
#include "engine/store/change_dictionary.h"
#include "engine/store/id_list.h"
#include "engine/store/row_batches.h"

namespace plumwick::store {

namespace {

// The header in columns `from`.. of the row (space_id, kind, key_ver,
// deleted, applied_seq).
std::optional<DocMeta> read_doc_meta(Row& r, int from) {
  // The row is asked ok() once, after all five reads, so one unreadable column discards the whole
  // header instead of handing out a half-filled one.
  DocMeta m;
  m.space_id = r.text(from);
  m.kind = r.text(from + 1);
  m.key_ver = r.integer(from + 2);
  m.deleted = r.integer(from + 3);
  m.applied_seq = r.integer(from + 4);
  if (!r.ok()) return std::nullopt;
  return m;
}

}  // namespace

std::optional<DocMeta> doc_meta(Db& db, std::string_view id) {
  auto q = db.cached("SELECT space_id, kind, key_ver, deleted, applied_seq FROM doc WHERE id = ?1");
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  return read_doc_meta(r, 0);
}

Result<std::map<std::string, DocMeta, std::less<>>> doc_metas_of(Db& db, const std::vector<std::string>& ids) {
  std::map<std::string, DocMeta, std::less<>> out;
  if (ids.empty()) return out;
  // The ids travel as a single JSON parameter, so the statement text is the same for any number of
  // them and the cached statement is reused. An id listed twice still matches its row once.
  Query q = PW_TRY(db.cached(
      "SELECT id, space_id, kind, key_ver, deleted, applied_seq FROM doc WHERE id IN (SELECT value FROM "
      "json_each(?1))"));
  PW_TRY(q.bind(1, id_list(ids)));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    // The id takes column 0, which moves the header to columns 1 to 5.
    std::string id = r.text(0);
    // A row that does not read counts as none, as doc_meta reads it.
    if (auto m = read_doc_meta(r, 1); m && r.ok()) out.insert_or_assign(std::move(id), std::move(*m));
  }
  return out;
}

Result<void> insert_doc(Db& db, std::string_view id, std::string_view space_id, std::string_view kind) {
  return db.run("INSERT INTO doc(id, space_id, kind, key_ver) VALUES (?1, ?2, ?3, 0)", id, space_id, kind);
}

Result<void> insert_doc_at(Db& db, std::string_view id, std::string_view space_id, std::string_view kind,
                           std::int64_t key_ver) {
  // The clamp is done in SQL: a key_ver of -3 is stored as 0, one of 5 as 5.
  return db.run("INSERT INTO doc(id, space_id, kind, key_ver) VALUES (?1, ?2, ?3, max(0, ?4))", id, space_id, kind,
                key_ver);
}

Result<void> insert_docs_at(Db& db, const std::vector<NewDocRow>& rows) {
  return write_rows(db, "INSERT INTO doc(id, space_id, kind, key_ver) VALUES ", "(?, ?, ?, max(0, ?))", 4, rows.size(),
                    [&](Query& q, int first, std::size_t i) -> Result<void> {
                      // The four binds must match the four placeholders and the 4 passed to
                      // write_rows. A row whose first is 5 fills parameters 5 to 8.
                      const NewDocRow& r = rows[i];
                      PW_TRY(q.bind(first, r.id));
                      PW_TRY(q.bind(first + 1, r.space_id));
                      PW_TRY(q.bind(first + 2, r.kind));
                      return q.bind(first + 3, r.key_ver);
                    });
}

namespace {

// The state columns from `from` on (state, state_base) into `out`; false
// when they do not read. Last on the row: the base's dictionary is read
// by a statement of its own.
bool read_stored_state(Db& db, Row& r, int from, StoredDoc& out) {
  out.state = r.opt_blob(from);
  const std::optional<std::int64_t> base = r.opt_integer(from + 1);
  if (!r.ok()) return false;
  // Set from the column, not from the dictionary that comes back. A state whose change no longer
  // reads is thus still marked as based, and doc_state does not pass it on as one that inflates by
  // itself.
  out.based = base.has_value();
  if (base) out.base = dictionary_data(db, *base);
  return true;
}

}  // namespace

std::optional<StoredDoc> stored_doc(Db& db, std::string_view id) {
  auto q = db.cached("SELECT deleted, state, state_base FROM doc WHERE id = ?1");
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  StoredDoc out;
  out.deleted = r.integer(0) != 0;
  if (!read_stored_state(db, r, 1, out)) return std::nullopt;
  return out;
}

std::optional<DocWithState> doc_with_state(Db& db, std::string_view id, bool with_state) {
  auto q = db.cached("SELECT space_id, kind, key_ver, deleted, applied_seq, state, state_base FROM doc WHERE id = ?1");
  if (!q || !q->bind(1, id)) return std::nullopt;
  auto has = q->step();
  if (!has || !*has) return std::nullopt;
  Row r = q->row();
  std::optional<DocMeta> meta = read_doc_meta(r, 0);
  if (!meta) return std::nullopt;
  DocWithState out{std::move(*meta), {}};
  // The flag comes from the header, so it is right even when the state columns are not read. Those
  // start at column 5, after the five header columns.
  out.stored.deleted = out.meta.deleted != 0;
  if (with_state && !read_stored_state(db, r, 5, out.stored)) return std::nullopt;
  return out;
}

Result<std::map<std::string, DocWithState, std::less<>>> docs_with_state(Db& db, const std::vector<std::string_view>& ids,
                                                                          const std::vector<std::string_view>& with_state) {
  std::map<std::string, DocWithState, std::less<>> out;
  if (ids.empty()) return out;
  // The inner select computes w, whether the id is also in with_state, and the CASEs give NULL for
  // the state columns where it is not. With ids a, b and with_state b, c, the result holds a with
  // its header alone, b with its state, and no c, since only ids in the first list select rows.
  // Columns: id 0, header 1 to 5, w 6, state 7, state_base 8.
  Query q = PW_TRY(db.cached(
      "SELECT id, space_id, kind, key_ver, deleted, applied_seq, w, CASE WHEN w THEN state END, "
      "CASE WHEN w THEN state_base END FROM (SELECT *, id IN (SELECT value FROM json_each(?2)) AS w FROM doc "
      "WHERE id IN (SELECT value FROM json_each(?1)))"));
  PW_TRY(q.bind(1, id_list(ids)));
  PW_TRY(q.bind(2, id_list(with_state)));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    std::string id = r.text(0);
    std::optional<DocMeta> meta = read_doc_meta(r, 1);
    // A row that does not read counts as none, as doc_with_state reads it.
    if (!meta || !r.ok()) continue;
    DocWithState row{std::move(*meta), {}};
    row.stored.deleted = row.meta.deleted != 0;
    // Testing w first keeps "not asked for" apart from "has no state", as both arrive as NULL. A
    // requested state that does not read drops the document from the result, header included.
    if (r.integer(6) != 0 && !read_stored_state(db, r, 7, row.stored)) continue;
    out.insert_or_assign(std::move(id), std::move(row));
  }
  return out;
}

std::optional<Bytes> doc_state(Db& db, std::string_view id) {
  auto stored = stored_doc(db, id);
  if (!stored || !stored->state) return std::nullopt;
  // A state that stands alone is returned as stored. A based one is inflated with its dictionary
  // and deflated again without it, so the caller needs no outbox row to read the result.
  if (!stored->based) return std::move(stored->state);
  auto text = crypto::inflate_limited(*stored->state, crypto::kStateInflateCap, stored->base);
  if (!text) return std::nullopt;
  return crypto::deflate(*text);
}

namespace {

// The state's stored bytes and the outbox row they are deflated against
// (0 for none: outbox ids start at 1).
struct StateBytes {
  Bytes own;
  const Bytes* bytes = nullptr;
  std::int64_t base_id = 0;
};
StateBytes state_bytes(Db& db, std::string_view id, const DocStateWrite& write) {
  StateBytes out;
  // The order is a preference: ready bytes against the change the store would pick, then deflating
  // here against the dictionary, then ready standalone bytes, then deflating here alone. The last
  // two leave base_id at 0. Ready bytes are borrowed through a pointer, so the caller's buffers
  // must live until the statement has run.
  if (against_oldest_change(db, id, write.deflated_against)) {
    out.bytes = write.deflated_against.bytes;
    out.base_id = write.deflated_against.outbox_id;
  } else if (const std::shared_ptr<const ChangeDictionary> base = change_dictionary(db, id, write.dictionary)) {
    out.own = crypto::deflate(crypto::as_bytes(write.text), 6, base->data);
    out.bytes = &out.own;
    // The id must be that of the change whose data was just used: a reader looks up its dictionary
    // by this number, and another change's data would not inflate the state.
    out.base_id = base->outbox_id;
  } else if (write.deflated_alone) {
    out.bytes = write.deflated_alone;
  } else {
    out.own = crypto::deflate(crypto::as_bytes(write.text));
    out.bytes = &out.own;
  }
  return out;
}

}  // namespace

Result<void> write_doc_state(Db& db, std::string_view id, const DocStateWrite& write) {
  const StateBytes state = state_bytes(db, id, write);
  // State and state_base change in one UPDATE, so they cannot disagree; a base_id of 0 becomes
  // NULL, meaning the state stands alone. The CASE is needed because SQLite's two-argument MAX
  // gives NULL when either side is NULL, which would wipe applied_seq on a write without one. With
  // 40 stored, writing 37 keeps 40 and writing 52 gives 52.
  auto q = PW_TRY(db.cached(
      "UPDATE doc SET state = ?1, vv = ?2, lamport = ?3, next_ctr = ?4, state_base = nullif(?5, 0), "
      "applied_seq = CASE WHEN ?7 IS NULL THEN applied_seq ELSE MAX(applied_seq, ?7) END, "
      "since_snap = since_snap + ?8 WHERE id = ?6"));
  PW_TRY(q.bind_all(as_blob(*state.bytes), write.vv, write.lamport, write.next_ctr, state.base_id, id,
                    write.applied_seq, write.since_snap));
  return q.run();
}

Result<void> insert_doc_with_state(Db& db, std::string_view id, std::string_view space_id, std::string_view kind,
                                   const DocStateWrite& write) {
  const StateBytes state = state_bytes(db, id, write);
  // There is no earlier applied_seq to compare with, so a missing one becomes 0 and a negative one
  // is raised to 0, while 9 stays 9. The key version starts at 0.
  auto q = PW_TRY(db.cached(
      "INSERT INTO doc(id, space_id, kind, key_ver, state, vv, lamport, next_ctr, state_base, applied_seq, "
      "since_snap) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7, nullif(?8, 0), max(0, coalesce(?9, 0)), ?10)"));
  PW_TRY(q.bind_all(id, space_id, kind, as_blob(*state.bytes), write.vv, write.lamport, write.next_ctr,
                    state.base_id, write.applied_seq, write.since_snap));
  return q.run();
}

Result<void> tombstone_doc(Db& db, std::string_view id) {
  // state_base is cleared with the state, or readers would report a based document that has no
  // state. The version vector, clock and counters stay as they were.
  return db.run("UPDATE doc SET deleted = 1, state = NULL, state_base = NULL WHERE id = ?1", id);
}

Result<void> delete_doc(Db& db, std::string_view id) { return db.run("DELETE FROM doc WHERE id = ?1", id); }

Result<void> raise_applied_seq(Db& db, std::string_view id, std::int64_t seq) {
  return db.run("UPDATE doc SET applied_seq = MAX(applied_seq, ?1) WHERE id = ?2", seq, id);
}

Result<void> reset_applied_seq(Db& db, std::string_view id) {
  // raise_applied_seq cannot go down, so this has to be a plain assignment. After it, raising to 5
  // gives 5 even if the column held 40 before.
  return db.run("UPDATE doc SET applied_seq = 0 WHERE id = ?1", id);
}

Result<void> add_since_snap(Db& db, std::string_view id, std::int64_t count) {
  // Adds to the same column as the since_snap of write_doc_state, so changes counted there must
  // not be counted here again.
  return db.run("UPDATE doc SET since_snap = since_snap + ?1 WHERE id = ?2", count, id);
}

Result<void> raise_key_ver(Db& db, std::string_view id, std::int64_t key_ver) {
  return db.run("UPDATE doc SET key_ver = MAX(key_ver, ?1) WHERE id = ?2", key_ver, id);
}

Result<void> set_doc_space(Db& db, std::string_view id, std::string_view space_id, KeyVersion key_ver) {
  // Without the reset a later raise_key_ver would keep the old number. A document at version 7
  // that is reset and then raised to 2 ends at 2; with keep it would stay at 7.
  if (key_ver == KeyVersion::reset)
    return db.run("UPDATE doc SET space_id = ?1, key_ver = 0 WHERE id = ?2", space_id, id);
  return db.run("UPDATE doc SET space_id = ?1 WHERE id = ?2", space_id, id);
}

}  // namespace plumwick::store
