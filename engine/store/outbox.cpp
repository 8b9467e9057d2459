/*
 * Queues committed changes in the `outbox` table and moves each row through its states. A row
 * enters through `append_outbox` without a seal, is read by `pending_outbox`, has its sealed
 * record stored by `keep_sealed`, and then leaves through `ack_outbox` or is marked by
 * `reject_outbox`. A non-null `rejected` withholds the whole document until `move_outbox` or
 * `retry_refused_rights` clears it or `delete_outbox_of` drops the rows. The state lives in the
 * table alone. Deleting rows needs care with order, since other stored values of the document may
 * be deflated against them.
 */
#include "engine/store/outbox.h"

#include <algorithm>
#include <map>

#include "engine/store/change_dictionary.h"
#include "engine/store/kv.h"
#include "engine/store/packed.h"
#include "engine/store/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::store {

// Pending rows of held-back documents count too, so this can exceed what `pending_outbox` hands
// out: with one refused and one pending row of A and one pending row of B it gives 2, while only
// B's row is pushable.
std::int64_t outbox_count(Db& db) {
  return query_int(db, "SELECT COUNT(*) FROM outbox WHERE rejected IS NULL").value_or(0);
}

// The filter is the same as in `pending_outbox` and has to change with it; otherwise this would
// name documents whose rows are not handed out.
std::set<std::pair<std::string, std::string>> pushable_docs(Db& db) {
  std::set<std::pair<std::string, std::string>> out;
  auto q = db.cached(
      "SELECT DISTINCT space_id, doc_id FROM outbox WHERE rejected IS NULL "
      "AND doc_id NOT IN (SELECT doc_id FROM outbox WHERE rejected IS NOT NULL)");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    std::string space = r.text(0);
    std::string doc = r.text(1);
    if (r.ok()) out.emplace(std::move(space), std::move(doc));
  }
  return out;
}

std::set<std::string> rejected_docs(Db& db) {
  std::set<std::string> out;
  auto q = db.cached("SELECT DISTINCT doc_id FROM outbox WHERE rejected IS NOT NULL");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    std::string id = r.text(0);
    if (r.ok()) out.insert(std::move(id));
  }
  return out;
}

PendingBatch pending_outbox(Db& db, std::int64_t limit, std::int64_t after) {
  PendingBatch batch;
  auto q = db.cached(
      "SELECT id, space_id, doc_id, ctr, data, actor, n, kv, sig, deflated FROM outbox WHERE rejected IS NULL "
      "AND id > ?2 AND doc_id NOT IN (SELECT doc_id FROM outbox WHERE rejected IS NOT NULL) ORDER BY id LIMIT ?1");
  if (!q || !q->bind(1, limit) || !q->bind(2, after)) return batch;

  std::optional<ActorId> legacy;
  if (auto text = kv_get(db, "legacy_actor")) legacy = ids::parse_actor(*text);
  std::optional<ActorId> own;
  if (auto text = kv_get(db, "actor")) own = ids::parse_actor(*text);

  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    PendingRow p;
    p.outbox_id = r.integer(0);
    // Counted before the row is checked, so that a caller paging by `last_id` gets past rows
    // skipped below. If rows 4 and 5 are read and 5 is unusable, `last_id` is still 5 and the next
    // read starts after it.
    ++batch.read;
    batch.last_id = std::max(batch.last_id, p.outbox_id);
    p.space_id = r.text(1);
    p.doc_id = r.text(2);
    p.ctr = r.integer(3);
    Bytes data = r.blob(4);
    std::optional<std::string> actor_text = r.opt_text(5);
    p.n = r.integer(6);
    p.sealed_kv = r.integer(7);
    Bytes sealed = r.blob(8);
    const bool deflated = r.integer(9) != 0;
    if (!r.ok()) continue;
    p.sealed.assign(sealed.begin(), sealed.end());

    // Rows written before the author was stored are this repository's own
    // changes, or the imported data set's.
    std::optional<ActorId> actor = actor_text ? ids::parse_actor(*actor_text) : std::nullopt;
    // An author text that does not parse falls back in the same way as a missing one.
    if (!actor) actor = legacy;
    if (!actor) actor = own;
    if (!actor) {
      batch.warnings.push_back("outbox " + std::to_string(p.outbox_id) + " sin autor");
      continue;
    }
    p.actor = *actor;
    auto plain = unpack_data(std::move(data), deflated);
    if (!plain) {
      batch.warnings.push_back("outbox " + std::to_string(p.outbox_id) + ": " + plain.error().message);
      continue;
    }
    p.data.assign(plain->begin(), plain->end());
    if (!utf::is_valid(p.data)) continue;
    batch.rows.push_back(std::move(p));
  }
  return batch;
}

Result<void> ack_outbox(Db& db, const std::vector<OutboxAck>& acks) {
  return in_savepoint(db, [&]() -> Result<void> {
    // A push acknowledges hundreds of rows of a few documents at a time:
    // the rows are grouped by document first, so that each document's
    // dictionaries and count are looked at once.
    std::map<std::string, std::vector<std::int64_t>, std::less<>> by_doc;
    // Acknowledging 7, 7 and 9 when 9 is already gone leaves only 7 in `by_doc`, so `since_snap`
    // grows by 1. That update adds the size of the id list and relies on its ids being distinct
    // and present.
    std::set<std::int64_t> seen;
    for (const auto& [outbox_id, seq] : acks) {
      (void)seq;
      if (!seen.insert(outbox_id).second) continue;
      Query q = PW_TRY(db.cached("SELECT doc_id FROM outbox WHERE id = ?1"));
      PW_TRY(q.bind(1, outbox_id));
      if (!PW_TRY(q.step())) continue;
      Row r = q.row();
      std::string doc_id = r.text(0);
      if (!r.ok()) return err("outbox " + std::to_string(outbox_id) + ": doc_id no es texto");
      by_doc[std::move(doc_id)].push_back(outbox_id);
    }
    for (const auto& [doc_id, ids] : by_doc) {
      // The document's state or snippet may be deflated against one of
      // these rows: written out whole while the row is still there.
      std::int64_t bases[2] = {0, 0};
      {
        // A base of 0 stands for no dictionary; a document without a `doc` or `page` row reads as
        // 0 too.
        Query q = PW_TRY(db.cached(
            "SELECT coalesce((SELECT state_base FROM doc WHERE id = ?1), 0), "
            "coalesce((SELECT snippet_base FROM page WHERE id = ?1), 0)"));
        PW_TRY(q.bind(1, doc_id));
        if (PW_TRY(q.step())) {
          Row r = q.row();
          bases[0] = r.integer(0);
          bases[1] = r.integer(1);
          if (!r.ok()) bases[0] = bases[1] = 0;
        }
      }
      if (bases[1] == bases[0]) bases[1] = 0;  // one release writes out both
      // Only a base among the rows about to be deleted is released; a dictionary in a row that
      // stays can still be read.
      for (const std::int64_t base : bases)
        if (base != 0 && std::find(ids.begin(), ids.end(), base) != ids.end())
          PW_TRY(release_change_dictionary(db, doc_id, base));
      for (const std::int64_t id : ids) {
        Query del = PW_TRY(db.cached("DELETE FROM outbox WHERE id = ?1"));
        PW_TRY(del.bind_all(id));
        PW_TRY(del.run());
      }
      Query up = PW_TRY(db.cached("UPDATE doc SET since_snap = since_snap + ?1 WHERE id = ?2"));
      PW_TRY(up.bind_all(static_cast<std::int64_t>(ids.size()), doc_id));
      PW_TRY(up.run());
    }
    return {};
  });
}

Result<void> keep_sealed(Db& db, const std::vector<SealedOutbox>& rows) {
  if (rows.empty()) return {};
  return in_savepoint(db, [&]() -> Result<void> {
    // An id no longer in the table updates nothing and is no error, and `rejected` is left as it
    // is.
    for (const SealedOutbox& s : rows) {
      Query q = PW_TRY(db.cached("UPDATE outbox SET kv = ?1, sig = ?2 WHERE id = ?3"));
      PW_TRY(q.bind_all(s.kv, as_blob(s.record), s.outbox_id));
      PW_TRY(q.run());
    }
    return {};
  });
}

// kv 0 with an empty sig is the state `append_outbox` gives a new row, so the row again counts as
// never sealed.
Result<void> forget_sealed(Db& db, std::int64_t outbox_id) {
  return db.run("UPDATE outbox SET kv = 0, sig = X'' WHERE id = ?1", outbox_id);
}

Result<void> reject_outbox(Db& db, std::int64_t outbox_id, std::string_view reason,
                           std::optional<std::string_view> detail) {
  std::string text(reason);
  const bool blank = !detail || detail->find_first_not_of(" \t\r\n") == std::string_view::npos;
  // The LIKE patterns further down rely on the colon: "forbidden" with the detail "read only" is
  // stored as "forbidden: read only" and matches 'forbidden:%'.
  if (!blank) text += ": " + std::string(*detail);
  return db.run("UPDATE outbox SET rejected = ?1 WHERE id = ?2", text, outbox_id);
}

Result<void> append_outbox(Db& db, const OutboxRow& row) {
  PackedData own;
  // With `row.packed` set, `row.data` is not read and nothing is compressed here. `own` is
  // declared outside the expression so that the reference stays valid until the statement has run.
  const PackedData& data = row.packed ? *row.packed : (own = pack_data(row.data.bytes));
  auto q = PW_TRY(db.cached(
      "INSERT INTO outbox(space_id, doc_id, ctr, n, kv, data, sig, created_at, actor, deflated) "
      "VALUES (?1, ?2, ?3, ?4, 0, ?5, X'', ?6, ?7, ?8)"));
  PW_TRY(q.bind_all(row.space_id, row.doc_id, row.ctr, row.n, as_blob(data.bytes), row.created_at, row.actor,
                    static_cast<std::int64_t>(data.deflated ? 1 : 0)));
  return q.run();
}

// Refused rows count as held too, since `rejected` is not looked at.
bool outbox_holds(Db& db, std::string_view doc_id, std::int64_t ctr, std::string_view actor) {
  return query_int(db, "SELECT COUNT(*) FROM outbox WHERE doc_id = ?1 AND ctr = ?2 AND actor = ?3", doc_id, ctr,
                   actor)
             .value_or(0) > 0;
}

namespace {

// Rejections a move of the document mends: the server did not hold the
// document where the row was sent, or held it as deleted there (it had
// moved on).
constexpr std::string_view kMendedByMove =
    "(rejected = 'unknown_doc' OR rejected LIKE 'unknown\\_doc:%' ESCAPE '\\' OR rejected = 'doc_deleted' OR "
    "rejected LIKE 'doc\\_deleted:%' ESCAPE '\\' OR rejected = 'doc_not_found' OR "
    "rejected LIKE 'doc\\_not\\_found:%' ESCAPE '\\')";

// Rejections a writing role mends.
constexpr std::string_view kMendedByRole =
    "(rejected = 'forbidden' OR rejected LIKE 'forbidden:%' OR rejected = 'role_forbidden' OR "
    "rejected LIKE 'role\\_forbidden:%' ESCAPE '\\' OR rejected = 'not_member' OR "
    "rejected LIKE 'not\\_member:%' ESCAPE '\\')";

}  // namespace

Result<std::int64_t> retry_refused_rights(Db& db, std::string_view space_id) {
  // A pending row has a NULL `rejected`, which matches none of the patterns, so it keeps its seal.
  PW_TRY(db.run("UPDATE outbox SET rejected = NULL, kv = 0, sig = X'' WHERE space_id = ?1 AND " +
                    std::string(kMendedByRole),
                space_id));
  // Reads the count of the update just run; another write in between would replace it.
  return db.changes();
}

// Refusals for other reasons pass through the ELSE branch, so a document with a 'forbidden' row
// stays held back after the move, under its new space.
Result<void> move_outbox(Db& db, std::string_view doc_id, std::string_view space_id) {
  // A row keeps the record it was sent as: an earlier send may have been
  // stored before its answer was lost, and the server's move took that
  // change along; sealed anew it would be another change under the same
  // counter, refused for good. The seal does not name the space.
  return db.run("UPDATE outbox SET space_id = ?1, rejected = CASE WHEN " + std::string(kMendedByMove) +
                    " THEN NULL ELSE rejected END WHERE doc_id = ?2",
                space_id, doc_id);
}

bool outbox_holds_any(Db& db, std::string_view doc_id) {
  return query_int(db, "SELECT EXISTS (SELECT 1 FROM outbox WHERE doc_id = ?1)", doc_id).value_or(1) != 0;
}

// For one document with rows 3 pending, 5 refused and 8 pending, the entry carries the reason and
// space of row 5, and `rows` is 3.
std::vector<RefusedDoc> refused_docs(Db& db) {
  std::vector<RefusedDoc> out;
  auto q = db.cached(
      "SELECT o.doc_id, o.space_id, o.rejected, (SELECT COUNT(*) FROM outbox a WHERE a.doc_id = o.doc_id) FROM outbox o "
      "WHERE o.id IN (SELECT MIN(id) FROM outbox WHERE rejected IS NOT NULL GROUP BY doc_id) ORDER BY o.id");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    RefusedDoc d;
    d.doc_id = r.text(0);
    d.space_id = r.text(1);
    d.reason = r.text(2);
    d.rows = r.integer(3);
    if (r.ok()) out.push_back(std::move(d));
  }
  return out;
}

Result<void> delete_outbox_of(Db& db, std::string_view doc_id) {
  // Released before the delete, while the rows can still serve as dictionaries; if this fails, the
  // early return leaves the queue untouched.
  PW_TRY(release_change_dictionary(db, doc_id, std::nullopt));
  return db.run("DELETE FROM outbox WHERE doc_id = ?1", doc_id);
}

}  // namespace plumwick::store
