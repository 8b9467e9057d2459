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
#include "engine/crypto/key_store.h"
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
DocSyncRow merge_pending_seq(Repo& repo, DocSyncRow row);
std::vector<DocSyncRow> sync_docs(Repo& repo, const std::string& space_id);
std::optional<DocSyncRow> sync_doc(Repo& repo, const std::string& doc_id);
// Applies pulled changes: into the open editor (saved with it), or loaded,
// applied, saved and the applied sequence raised. "doc {} desconocido"
// without a row; a stored state that does not decode is an error.
Result<void> advance_doc(Repo& repo, const std::string& doc_id, const std::vector<PulledChange>& changes);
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
