/*
 * Collects the uploads due across the writable spaces in one locked read, then handles them one at
 * a time: read the document's state, seal it, send it, record it. Since the list is made up front,
 * a document can change or vanish before its turn, and each later step allows for that.
 */
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/docs/log_spaces.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/docs/roles.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::docs {

namespace {

struct Upload {
  std::string space;
  std::string doc;
  std::string kind;
  // The applied sequence when the list was made; the same value is sealed into the snapshot and
  // recorded after the upload.
  std::int64_t covers = 0;
  std::int64_t kv = 0;
};


}  // namespace

Step<std::int64_t> upload_snapshots(const DocsAccount& a) {
  std::vector<Upload> uploads;
  auto read = a.store->with_repo([&](repo::Repo& r) -> Result<void> {
    // A document whose move waits counts its applied sequence in the space
    // it leaves: its snapshot waits for the move.
    const LogSpaces logs(r);
    for (const store::SpaceSyncRow& space : repo::rows::space_sync_rows(r)) {
      if (!role::allows(space.role, "write")) continue;
      for (const repo::DocSyncRow& d : repo::sync_docs(r, space.id, store::SyncDocsFor::snapshots, kCompactAfter)) {
        if (!logs.counts(d.id, space.id, space.id)) continue;
        // The two tests are independent: a document with 200 changes and a checkpoint asked for
        // gets two uploads, one with 199 changes only the checkpoint.
        if (d.since_snap >= kCompactAfter) uploads.push_back({space.id, d.id, "compact", d.applied_seq, d.key_ver});
        if (d.checkpoint_requested) uploads.push_back({space.id, d.id, "checkpoint", d.applied_seq, d.key_ver});
      }
    }
    return {};
  });
  if (!read) co_return transport::fail(transport::internal_error(read.error()));

  const crypto::DocKeyLookup keys = a.doc_key_lookup();
  std::int64_t uploaded = 0;
  for (const Upload& u : uploads) {
    std::optional<Snapshot> snap;
    auto taken = a.store->with_repo([&](repo::Repo& r) -> Result<void> {
      // Read later than the sequence in the list, so changes applied in between may be in the
      // state without being claimed as covered.
      snap = repo::snapshot_for_push(r, u.doc, u.kind);
      return {};
    });
    if (!taken) co_return transport::fail(transport::internal_error(taken.error()));
    if (!snap) continue;  // deleted or unreadable meanwhile
    auto sealed = crypto::seal_snapshot_state(*a.identity, keys, u.doc, snap->doc, snap->to_text(), u.kind, u.covers, u.kv);
    if (!sealed) {
      a.note("snapshot of " + u.doc + " waits: " + sealed.error().display());
      // Only this document is passed over; nothing is recorded for it and the remaining uploads go
      // on.
      continue;
    }
    const std::string token = a.token();
    // Never sent twice by the transport: a failure ends the step, and the
    // next pass makes the snapshot again.
    auto sending = transport::put_snapshot(*a.transport, token, u.space, u.doc, *sealed);
    auto answer = co_await std::move(sending);
    if (!answer) co_return transport::fail(std::move(answer).error());
    // Recorded only after the server has answered, so a failed upload does not count as a snapshot
    // made.
    auto recorded =
        a.store->with_repo([&](repo::Repo& r) { return repo::rows::record_snapshot(r, u.doc, u.kind, u.covers); });
    if (!recorded) co_return transport::fail(transport::internal_error(recorded.error()));
    ++uploaded;
  }
  co_return uploaded;
}

}  // namespace plumwick::sync::docs
