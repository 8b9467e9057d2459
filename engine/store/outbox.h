// The outbox queue: local changes the sync server has not accepted yet.
//
// The repository writes one row per committed change in the same savepoint as
// the document's new state; the sync side counts the rows, takes batches in
// commit order and acknowledges pushed ones here. A document with a rejected
// row is held back: none of its rows is handed out until the rejection is
// dealt with.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/units/ids.h"
#include "engine/store/packed.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

// One row of a pending batch, before the change text is decoded (the
// repository decodes it with the document core's change reader).
struct PendingRow {
  std::string space_id;
  std::string doc_id;
  ActorId actor;       // resolved author
  std::int64_t ctr = 0;
  std::string data;    // the change JSON, valid UTF-8
  std::int64_t outbox_id = 0;
  std::int64_t n = 1;  // counters the change uses
  // The sealed record the row was last sent as (empty before its first
  // push) and the key version it was sealed with.
  std::string sealed;
  std::int64_t sealed_kv = 0;
};

struct PendingBatch {
  std::vector<PendingRow> rows;
  // Rows held back for reasons worth a warning in the log.
  std::vector<std::string> warnings;
  // Rows the read went through, skipped ones included, and the id of the
  // last of them (0 when none): the next read may start after it.
  std::int64_t read = 0;
  std::int64_t last_id = 0;
};

// (outbox id, server sequence; 0 when the server gave none).
using OutboxAck = std::pair<std::int64_t, std::int64_t>;

// One committed local change as the repository queues it.
struct OutboxRow {
  std::string_view space_id;
  std::string_view doc_id;
  std::int64_t ctr = 0;
  std::int64_t n = 1;  // counters the change uses
  Blob data;           // the change JSON
  std::int64_t created_at = 0;
  std::string_view actor;
  // `data` already as the outbox keeps it (`pack_data`, made off the lock).
  const PackedData* packed = nullptr;
};
Result<void> append_outbox(Db& db, const OutboxRow& row);
// Whether the document's queue holds the change (ctr, actor); false when the
// read fails.
bool outbox_holds(Db& db, std::string_view doc_id, std::int64_t ctr, std::string_view actor);
// The document's queued changes follow it into another space. Rows the
// server refused because the document was unknown or deleted where they
// were sent are pending again: the move mends that. Each keeps the record
// it was first sent as.
Result<void> move_outbox(Db& db, std::string_view doc_id, std::string_view space_id);
// Rows of the space the server refused because this account might not
// write there ("forbidden", "role_forbidden", "not_member", with or without
// their detail) are pending again, sealed anew: the account's role there
// allows writing again. Gives how many rows.
Result<std::int64_t> retry_refused_rights(Db& db, std::string_view space_id);
// Whether the document has any queued change, refused ones included (true
// when the read fails: the caller then keeps what it would drop).
bool outbox_holds_any(Db& db, std::string_view doc_id);
Result<void> delete_outbox_of(Db& db, std::string_view doc_id);

// Rows not rejected (0 on any failure).
std::int64_t outbox_count(Db& db);
// Documents with at least one rejected row.
std::set<std::string> rejected_docs(Db& db);
// Each document with refused rows, in the order of its first refused row:
// its space, that row's reason ("code" or "code: message") and how many
// of its rows stay unsent (the refused ones and those held behind them).
struct RefusedDoc {
  std::string doc_id;
  std::string space_id;
  std::string reason;
  std::int64_t rows = 0;
};
std::vector<RefusedDoc> refused_docs(Db& db);
// The (space, document) pairs of the pushable rows (those `pending_outbox`
// may take), in space then document order.
std::set<std::pair<std::string, std::string>> pushable_docs(Db& db);
// Up to `limit` pushable rows in commit order (a negative limit takes all),
// of those after outbox id `after` (0: from the first).
// Rows of held-back documents are left out before the limit applies, so they
// never crowd out other documents' rows. The author is the row's `actor`,
// else the imported database's "legacy_actor", else the repository's own
// "actor" (rows written before authors were stored); a row left without
// one is skipped alone and named in `warnings`. Rows whose data is not
// UTF-8 are left out silently. Skipped rows stay in the table unchanged.
PendingBatch pending_outbox(Db& db, std::int64_t limit, std::int64_t after = 0);
// The sealed record of each row, kept before it is sent: a resend after a
// lost answer is then the very change the server may already hold, which
// it answers as a duplicate. All rows or none.
struct SealedOutbox {
  std::int64_t outbox_id = 0;
  std::int64_t kv = 0;
  std::string record;
};
Result<void> keep_sealed(Db& db, const std::vector<SealedOutbox>& rows);
// The row is sealed anew at its next push (its key version was stale).
Result<void> forget_sealed(Db& db, std::int64_t outbox_id);
// Marks a row refused by the server: `reason`, or "reason: detail" when the
// detail is not blank. The row stays and holds its document back.
Result<void> reject_outbox(Db& db, std::int64_t outbox_id, std::string_view reason,
                           std::optional<std::string_view> detail);
// Deletes the acknowledged rows and adds 1 to each one's document `since_snap`,
// all in one savepoint; a failure undoes the whole call. Ids given twice or
// no longer in the table count once or not at all.
Result<void> ack_outbox(Db& db, const std::vector<OutboxAck>& acks);

}  // namespace plumwick::store
