/*
 * Lists a document's queued outbox changes for rewriting in place, and writes one back. The
 * listing first asks whether the document ever synced, then demands that each row be untouched and
 * the actor's own. The rewrite repeats the untouched test inside its UPDATE, because a row may
 * have been sealed or tried since it was listed.
 */
#include "engine/store/unsent_changes.h"

#include "engine/store/packed.h"

namespace plumwick::store {

namespace {

// Nothing of the document came from a server or went to one.
bool never_synced(Db& db, std::string_view doc_id) {
  // A missing document row or a failed query gives 0, so doubt counts as synced and nothing is
  // offered for rewriting.
  return query_int(db,
                   "SELECT EXISTS (SELECT 1 FROM doc WHERE id = ?1 AND deleted = 0 AND applied_seq = 0 AND "
                   "snap_seq = 0 AND since_snap = 0 AND last_checkpoint_at IS NULL) AND "
                   "NOT EXISTS (SELECT 1 FROM checkpoint WHERE doc_id = ?1)",
                   doc_id)
             .value_or(0) != 0;
}

// A queued row still as it was written: never sealed, refused or tried.
constexpr std::string_view kUntouched = "kv = 0 AND length(sig) = 0 AND rejected IS NULL AND attempts = 0";

}  // namespace

std::optional<std::vector<UnsentChange>> unsent_own_changes(Db& db, std::string_view doc_id, std::string_view actor) {
  if (!never_synced(db, doc_id)) return std::nullopt;
  // A row with a NULL actor compares as NULL, which coalesce turns into 0: not own.
  auto q = db.cached("SELECT id, ctr, n, data, deflated, coalesce(actor = ?2 AND " + std::string(kUntouched) +
                     ", 0) FROM outbox WHERE doc_id = ?1 ORDER BY id");
  if (!q || !q->bind_all(doc_id, actor)) return std::nullopt;
  std::vector<UnsentChange> out;
  while (true) {
    auto has = q->step();
    if (!has) return std::nullopt;
    if (!*has) break;
    Row r = q->row();
    UnsentChange c;
    c.outbox_id = r.integer(0);
    c.ctr = r.integer(1);
    c.n = r.integer(2);
    Bytes stored = r.blob(3);
    const bool deflated = r.integer(4) != 0;
    const bool own = r.integer(5) != 0;
    // One unfit row voids the whole list: two own rows followed by a sealed one give none, not
    // two.
    if (!r.ok() || !own) return std::nullopt;
    auto plain = unpack_data(std::move(stored), deflated);
    if (!plain) return std::nullopt;
    c.data = std::move(*plain);
    out.push_back(std::move(c));
  }
  return out;
}

Result<void> rewrite_unsent_change(Db& db, std::string_view doc_id, std::int64_t outbox_id,
                                   std::span<const std::uint8_t> data) {
  const PackedData packed = pack_data(data);
  PW_TRY(db.run("UPDATE outbox SET data = ?1, deflated = ?2 WHERE id = ?3 AND doc_id = ?4 AND " +
                    std::string(kUntouched),
                as_blob(packed.bytes), static_cast<std::int64_t>(packed.deflated ? 1 : 0), outbox_id, doc_id));
  // An UPDATE that matches no row still succeeds, so only the count shows that the guard refused
  // it.
  if (db.changes() != 1) return err("outbox " + std::to_string(outbox_id) + " ya no se puede reescribir");
  return {};
}

}  // namespace plumwick::store
