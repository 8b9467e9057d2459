// Outbox changes as they go to the server: each row sealed with its
// document's key and signed by this device. A row keeps the record it was
// first sent as, so that a resend after a lost answer is byte for byte the
// change the server may already hold (it answers "duplicate", never a
// conflict). The pass's outbox push and the live push both seal here.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/crypto/change_seal.h"
#include "engine/proto/changes.h"
#include "engine/store/outbox.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync::docs {

// None when the row's text reads as a change of its author and counter;
// else the warning that names the row and why ("outbox {id} ilegible:
// {why}"). An unreadable row is never sealed: it stays in the outbox.
std::optional<std::string> unreadable_row(const store::PendingRow& row);

// One row sealed with the document key of version `kv`.
crypto::CryptoResult<crypto::ChangeDto> seal_outbox_change(const crypto::SigningIdentity& identity,
                                                           const crypto::DocKeyLookup& keys,
                                                           const store::PendingRow& row, std::int64_t kv);

// The record kept for a row when it still fits: same document, actor,
// counter and span, and signed by this device. Otherwise none.
std::optional<crypto::ChangeDto> kept_seal(const store::PendingRow& row, std::string_view device);

// The record one row goes out as: its kept record when it still fits,
// else a new seal with key version `kv`, stored with the row before it is
// returned (the live push sends one row at a time through this).
Result<crypto::ChangeDto> seal_for_push(account::AccountStore& store, const crypto::SigningIdentity& identity,
                                        const crypto::DocKeyLookup& keys, const store::PendingRow& row,
                                        std::int64_t kv);

struct OutgoingChange {
  std::int64_t outbox_id = 0;
  std::string space_id;
  crypto::ChangeDto dto;
};

// Outbox rows as read for a push, before they are sealed.
struct PushBatch {
  // Each row with the key version of its document; outbox order.
  std::vector<std::pair<store::PendingRow, std::int64_t>> rows;
  // Rows left in the outbox this time, with why (for the sync log).
  std::vector<std::string> skipped;
  std::int64_t read = 0;     // rows the outbox went through, skipped ones included
  std::int64_t last_id = 0;  // the last of them (0 when none)
};

// Reads up to `limit` pending rows after outbox id `after`, leaving the
// rows of `held_back` documents, of documents not registered on the server
// yet (key version below 1), deleted or unknown (each such document named
// in `skipped`).
Result<PushBatch> take_push_batch(account::AccountStore& store, const std::set<std::string>& held_back,
                                  std::int64_t limit, std::int64_t after = 0);

struct SealedBatch {
  std::vector<OutgoingChange> changes;  // the rows' order
  // Rows left in the outbox this time, with why (for the sync log).
  std::vector<std::string> skipped;
};

// The rows sealed (or their kept records), leaving rows whose document key
// is missing and rows that do not read as a change (each named in
// `skipped`). Rows sealed now have their record stored before this returns.
Result<SealedBatch> seal_rows(account::AccountStore& store, const crypto::SigningIdentity& identity,
                              const crypto::DocKeyLookup& keys,
                              const std::vector<std::pair<store::PendingRow, std::int64_t>>& rows);

// What one push answer means for its batch.
struct PushOutcome {
  struct Rejection {
    std::int64_t outbox_id = 0;
    std::string doc, actor;
    std::int64_t ctr = 0;
    std::string code;
    std::optional<std::string> message;
  };
  std::vector<store::OutboxAck> acks;
  std::vector<Rejection> rejected;
  std::vector<std::int64_t> stale;  // rows refused for a stale key version, sealed anew next time
  std::set<std::string> stale_spaces;
};

// Each result is matched to the change at its own position, else to the
// first change of the batch with its document, counter and actor; a result
// that matches none, or a change already matched, is ignored. "ok" and
// "duplicate" acknowledge (sequence 0 when absent); "rejected" with
// "key_epoch_stale" leaves the change pending; any other rejection marks it
// (code "bad_request" when absent); any other word leaves it pending.
PushOutcome match_results(const std::vector<OutgoingChange>& batch, const std::vector<proto::PushChangeResult>& results);

// Stores an outcome: acknowledgements in one savepoint, then each mark.
Result<void> record_outcome(account::AccountStore& store, const PushOutcome& outcome);

}  // namespace plumwick::sync::docs
