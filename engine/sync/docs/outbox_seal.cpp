/*
 * Turns outbox rows into sealed changes for a push and writes the server's answers back to the
 * outbox. take_push_batch picks the rows whose document is registered, seal_rows seals them or
 * reuses a kept seal, match_results sorts the server's results into acknowledged, stale and
 * rejected, and record_outcome stores that. The repository lock is held only for the reads and
 * writes, not while sealing. A row that cannot go now is skipped and, in most cases, explained by
 * a line in `skipped`.
 */
#include "engine/sync/docs/outbox_seal.h"

#include <map>

#include "crdt/doc/change.h"
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/account_store.h"

namespace plumwick::sync::docs {

// Gives the reason a row's data does not parse as a change, or nullopt when it does.
std::optional<std::string> unreadable_row(const store::PendingRow& row) {
  auto change = Change::from_text(row.data, row.actor, row.ctr);
  if (change) return std::nullopt;
  return "outbox " + std::to_string(row.outbox_id) + " ilegible: " + change.error().message;
}

crypto::CryptoResult<crypto::ChangeDto> seal_outbox_change(const crypto::SigningIdentity& identity,
                                                           const crypto::DocKeyLookup& keys,
                                                           const store::PendingRow& row, std::int64_t kv) {
  const crypto::ChangeToSeal change{row.actor.value, row.ctr, row.n, row.data};
  return crypto::seal_change(identity, keys, row.doc_id, change, kv);
}

// Returns the seal stored with the row, if it still fits, so that a change sent again carries the
// same seal. No seal, text that does not parse and a mismatch all give nullopt, and the caller
// then seals afresh.
std::optional<crypto::ChangeDto> kept_seal(const store::PendingRow& row, std::string_view device) {
  if (row.sealed.empty()) return std::nullopt;
  auto dto = proto::read<crypto::ChangeDto>(row.sealed);
  if (!dto) return std::nullopt;
  // The seal must be for this very change, by this device and under the key version recorded
  // beside it. The document's current key version is not compared, so a seal under an earlier one
  // is still used.
  if (dto->doc != row.doc_id || dto->actor != crypto::actor_text(row.actor.value) || dto->ctr != row.ctr ||
      dto->n != row.n || dto->device != device || dto->kv != row.sealed_kv)
    return std::nullopt;
  // Cleared so that the change goes out without them, whatever the kept text held.
  dto->seq.reset();
  dto->roster_seq.reset();
  dto->at.reset();
  return std::move(*dto);
}

Result<crypto::ChangeDto> seal_for_push(account::AccountStore& store, const crypto::SigningIdentity& identity,
                                        const crypto::DocKeyLookup& keys, const store::PendingRow& row,
                                        std::int64_t kv) {
  // A kept seal wins over `kv`, which is used only when sealing afresh.
  if (std::optional<crypto::ChangeDto> kept = kept_seal(row, identity.cert.d)) return std::move(*kept);
  auto sealed = seal_outbox_change(identity, keys, row, kv);
  if (!sealed) return std::unexpected<Error>(sealed.error());
  const std::vector<store::SealedOutbox> fresh{{row.outbox_id, sealed->kv, proto::to_text(*sealed)}};
  // The seal is stored before it is handed out; if that fails the caller gets the error and no
  // change to send.
  PW_TRY(store.with_repo([&](repo::Repo& r) { return repo::rows::keep_sealed(r, fresh); }));
  return std::move(*sealed);
}

Result<PushBatch> take_push_batch(account::AccountStore& store, const std::set<std::string>& held_back,
                                  std::int64_t limit, std::int64_t after) {
  store::PendingBatch pending;
  std::map<std::string, std::optional<repo::DocSyncRow>> docs;
  // Rows and their documents are read in one hold, each document once however many changes it has.
  // The filtering below works on these copies, without the lock.
  PW_TRY(store.with_repo([&](repo::Repo& r) -> Result<void> {
    pending = repo::rows::pending_outbox(r, limit, after);
    for (const store::PendingRow& row : pending.rows)
      if (!docs.contains(row.doc_id)) docs.emplace(row.doc_id, repo::sync_doc(r, row.doc_id));
    return {};
  }));

  PushBatch batch;
  // These describe what the store read, not what stays in batch.rows: they also cover the rows
  // filtered out below.
  batch.read = pending.read;
  batch.last_id = pending.last_id;
  batch.skipped = std::move(pending.warnings);
  std::set<std::string> noted;
  for (store::PendingRow& row : pending.rows) {
    if (held_back.contains(row.doc_id)) continue;
    // at() cannot miss, since the loop above made an entry for every pending row's document, even
    // one with no row.
    const std::optional<repo::DocSyncRow>& doc = docs.at(row.doc_id);
    if (!doc || doc->deleted) {
      // One line per document: three waiting changes of a deleted page give a single note.
      if (noted.insert(row.doc_id).second)
        batch.skipped.push_back("changes of " + row.doc_id + " wait: the document is gone or deleted");
      continue;
    }
    if (doc->key_ver < 1) continue;  // registered by the next push of new documents
    batch.rows.emplace_back(std::move(row), doc->key_ver);
  }
  return batch;
}

Result<SealedBatch> seal_rows(account::AccountStore& store, const crypto::SigningIdentity& identity,
                              const crypto::DocKeyLookup& keys,
                              const std::vector<std::pair<store::PendingRow, std::int64_t>>& rows) {
  SealedBatch batch;
  std::set<std::string> noted;
  std::vector<store::SealedOutbox> fresh;
  for (const auto& [row, key_ver] : rows) {
    // Checked before a kept seal is looked at, so a row that does not parse is not sent even if it
    // was sealed earlier.
    if (std::optional<std::string> why = unreadable_row(row)) {
      batch.skipped.push_back(std::move(*why));
      continue;
    }
    std::optional<crypto::ChangeDto> dto = kept_seal(row, identity.cert.d);
    if (!dto) {
      auto sealed = seal_outbox_change(identity, keys, row, key_ver);
      if (!sealed) {
        // Noted once per document; the rows of other documents are still sealed.
        if (noted.insert(row.doc_id).second)
          batch.skipped.push_back("changes of " + row.doc_id + " wait: " + sealed.error().display());
        continue;
      }
      dto = std::move(*sealed);
      fresh.push_back({row.outbox_id, dto->kv, proto::to_text(*dto)});
    }
    batch.changes.push_back({row.outbox_id, row.space_id, std::move(*dto)});
  }
  // All new seals are written in one hold, and a failure returns the error instead of the batch,
  // so no change leaves with a seal that was not stored.
  PW_TRY(store.with_repo([&](repo::Repo& r) { return repo::rows::keep_sealed(r, fresh); }));
  return batch;
}

// Results normally pair by position, with a search as fallback. For a batch A, B, C and results A,
// C, C, the first pairs at 0, the second is found at 2 and the third is ignored as already done. B
// lands in no list, so record_outcome leaves its row alone.
PushOutcome match_results(const std::vector<OutgoingChange>& batch,
                          const std::vector<proto::PushChangeResult>& results) {
  PushOutcome out;
  std::vector<bool> done(batch.size(), false);
  auto same = [](const crypto::ChangeDto& c, const proto::PushChangeResult& r) {
    return c.doc == r.doc && c.ctr == r.ctr && c.actor == r.actor;
  };
  for (std::size_t i = 0; i < results.size(); ++i) {
    const proto::PushChangeResult& r = results[i];
    std::size_t at = batch.size();
    if (i < batch.size() && same(batch[i].dto, r)) {
      at = i;
    } else {
      for (std::size_t j = 0; j < batch.size(); ++j)
        if (same(batch[j].dto, r)) {
          at = j;
          break;
        }
    }
    if (at == batch.size() || done[at]) continue;
    done[at] = true;
    const OutgoingChange& c = batch[at];
    if (r.status == "ok" || r.status == "duplicate") {
      // A duplicate is acknowledged like an accepted change, with sequence 0 when the answer
      // carries none.
      out.acks.emplace_back(c.outbox_id, r.seq.value_or(0));
    } else if (r.status == "rejected" && r.code == "key_epoch_stale") {
      // Kept apart from the rejections: the row is not rejected, only its seal is to be forgotten,
      // so that it can be sealed again.
      out.stale.push_back(c.outbox_id);
      out.stale_spaces.insert(c.space_id);
    } else if (r.status == "rejected") {
      out.rejected.push_back({c.outbox_id, c.dto.doc, c.dto.actor, c.dto.ctr, r.code.value_or("bad_request"), r.message});
    }
  }
  return out;
}

// The first store error ends the recording, and neither the later steps nor the notification run.
Result<void> record_outcome(account::AccountStore& store, const PushOutcome& outcome) {
  return store.with_repo([&](repo::Repo& r) -> Result<void> {
    PW_TRY(repo::rows::ack_outbox(r, outcome.acks));
    for (const PushOutcome::Rejection& x : outcome.rejected) {
      std::optional<std::string_view> detail;
      if (x.message) detail = *x.message;
      PW_TRY(repo::rows::reject_outbox(r, x.outbox_id, x.code, detail));
    }
    for (std::int64_t id : outcome.stale) PW_TRY(repo::rows::forget_sealed(r, id));
    // Forgotten seals alone do not notify; only acknowledged or rejected rows do.
    if (!outcome.acks.empty() || !outcome.rejected.empty()) r.notify_change(repo::RepoChange::outbox());
    return {};
  });
}

}  // namespace plumwick::sync::docs
