// The sync side's store on the workspace database: space cursors, document
// key versions and applied sequences, pulled changes, the "sync2." family of
// key-value entries, and the loading of the stored space and document keys.
// Each statement commits on its own; only the document save of
// `advance_doc` runs in a savepoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/doc/snapshot.h"
#include "engine/crypto/key_store.h"
#include "engine/crypto/secret.h"
#include "engine/store/sync_rows.h"

namespace plumwick::repo {

class Repo;
struct PulledChange;

// A document row as the sync side reads it.
using DocSyncRow = store::SyncDoc;

Result<void> upsert_space(Repo& repo, const store::SpaceSyncRow& row);
// Never lowers the stored version.
Result<void> set_doc_key_ver(Repo& repo, std::int64_t key_ver, const std::string& doc_id);
// Kept on the open document while it holds unsaved remote changes.
Result<void> raise_applied_seq(Repo& repo, const std::string& doc_id, std::int64_t seq);
// The same with the document's row header read already (one read for many).
Result<void> raise_applied_seq(Repo& repo, const std::string& doc_id, std::int64_t seq, const store::DocMeta& meta);
DocSyncRow merge_pending_seq(Repo& repo, DocSyncRow row);
// The highest counter of `actor` the document holds: the open editor's, else
// the stored one's; 0 when it has none or cannot be read.
std::int64_t held_counter(Repo& repo, const std::string& doc_id, ActorId actor);
std::vector<DocSyncRow> sync_docs(Repo& repo, const std::string& space_id);
std::vector<DocSyncRow> sync_docs(Repo& repo, const std::string& space_id, store::SyncDocsFor wanted,
                                  std::int64_t since_snap_from = 0);
std::optional<DocSyncRow> sync_doc(Repo& repo, const std::string& doc_id);
// Applies pulled changes: into the open editor (saved with it), or loaded,
// applied, saved and the applied sequence raised. "doc {} desconocido"
// without a row; a stored state that does not decode is an error.
// With `gaps`, each author's changes are applied in counter order and a
// change whose author's earlier counters the document has not seen is left
// out (its sequence added to `gaps`): once applied, it would make the
// document ignore the earlier change for good.
// Without `counts_seq` the changes come from a log other than the one the
// document's applied sequence counts in, and leave that sequence as it is.
Result<void> advance_doc(Repo& repo, const std::string& doc_id, const std::vector<PulledChange>& changes,
                         std::vector<std::int64_t>* gaps = nullptr, bool counts_seq = true);
// One document's part of `advance_docs`.
struct DocAdvance {
  std::string doc;
  const std::vector<PulledChange>* changes = nullptr;
  bool in_counter_order = true;    // as `advance_doc` with `gaps`
  std::vector<std::int64_t> gaps;  // filled when in counter order
  // A pulled snapshot covering the server sequence `covered_seq`, moved
  // into the document's state where `apply_snapshot` would install it;
  // the changes then apply over it, and the document is built, encoded
  // and written once for both. Elsewhere it is left as it is.
  Snapshot* snapshot = nullptr;
  std::int64_t covered_seq = 0;
  bool counts_seq = true;  // as `advance_doc`'s
};
// `advance_doc` for each of `docs`, with the same outcome, the first
// failure returned: the loading, applying, encoding and page extraction of
// the closed documents on up to `threads` threads, a few batches of them
// ahead while the documents before them are written, one after another,
// on the calling thread. For a caller that writes them all in one
// transaction, as a failure part way leaves those before it written: in a
// transaction, each document is written without a savepoint of its own, so
// a failure may leave the failing one partly written until the caller
// rolls the transaction back. Outside one, each document is written whole
// or not at all, and the full-text entries together at the end unless the
// caller holds them already.
Result<void> advance_docs(Repo& repo, std::vector<DocAdvance>& docs, unsigned threads);
// The document's snapshot to upload: the open editor's state (unsaved edits
// included) or the stored one. Kind "checkpoint" also carries where the
// checkpoint starts and the account's user as its only author. None for a
// missing, deleted or unreadable document.
std::optional<Snapshot> snapshot_for_push(Repo& repo, const std::string& doc_id, std::string_view kind);
// Installs a pulled snapshot covering the server sequence `covered_seq`
// into a document that has no state yet and is neither deleted nor open
// (otherwise nothing changes). The state is saved without outbox rows and
// projected, and the document counts as applied and snapshotted up to
// `covered_seq`, in one write. "doc {} desconocido" without a row.
Result<void> apply_snapshot(Repo& repo, const std::string& doc_id, const Snapshot& snapshot,
                            std::int64_t covered_seq);
// One pulled snapshot for `apply_snapshots`.
struct SnapshotInstall {
  std::string doc;
  Snapshot snapshot;  // moved into the state
  std::int64_t covered_seq = 0;
};
// `apply_snapshot` for each of `installs`, the states built, encoded and
// projected on up to `threads` threads; the first failure is returned, the
// installs of the batches before it written (as `advance_docs` leaves them).
Result<void> apply_snapshots(Repo& repo, std::vector<SnapshotInstall>& installs, unsigned threads);
// Removes a space the account no longer holds: each of its documents is
// purged (no tombstone), then its tags, its row and its members. The first
// failure is returned; what was removed before it stays removed.
Result<void> remove_space(Repo& repo, const std::string& space_id);
// The secret of an invitation made on this device, opened with the local
// key; none when there is no stored copy, no local key or it does not open.
std::optional<crypto::SecretBytes> load_invite_secret(Repo& repo, std::string_view invite_id);

// Every stored space and document key, opened; rows that do not open are
// logged and left out. "sin llave local" without a local key.
Result<std::vector<crypto::OpenedKeyRow>> load_local_keys(Repo& repo);

namespace kv {
// "sync2." + name set to the value, or deleted without one. A failure is
// logged and not returned, except for roster pins and trusted keys
// ("rosterpin.", "tofu…"), whose failure reaches the caller.
Result<void> put(Repo& repo, std::string_view name, const std::optional<std::string>& value);
}  // namespace kv

}  // namespace plumwick::repo
