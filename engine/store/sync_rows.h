// The sync side's bookkeeping in the `doc` and `space` tables: the sync view
// of documents, the space rows with their pull cursors, snapshot
// installation, checkpoint starts and the local removal of a space's rows.
//
// The repository adds what needs its own state: the applied sequence of open
// documents (`apply_open_doc_rule`), loading documents for a snapshot, and
// purging each document of a removed space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/store/docs.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {

struct SyncDoc {
  std::string id;
  std::string space_id;
  std::string kind;
  std::int64_t key_ver = 0;
  std::int64_t applied_seq = 0;
  std::int64_t since_snap = 0;
  bool has_state = false;
  bool checkpoint_requested = false;  // "cpreq:" + id exists
  bool deleted = false;
  bool operator==(const SyncDoc&) const = default;
};

// Every document of the space, deleted ones included.
std::vector<SyncDoc> sync_docs(Db& db, std::string_view space_id);
// Those of the space a step of the push looks for, chosen in the statement
// itself, so that a pass over a space of thousands of documents with none to
// push reads none of them.
enum class SyncDocsFor : std::uint8_t {
  registering,  // not deleted and without a key version (key_ver < 1)
  removing,     // deleted
  snapshots,    // not deleted, with a key version and a state, and `since_snap` at least
                // `since_snap_from` or a checkpoint asked for
};
std::vector<SyncDoc> sync_docs(Db& db, std::string_view space_id, SyncDocsFor wanted,
                               std::int64_t since_snap_from = 0);
std::optional<SyncDoc> sync_doc(Db& db, std::string_view id);
// An open document's applied sequence that the flush has not written yet
// counts when it was received for the row's own space.
void apply_open_doc_rule(SyncDoc& doc, const std::optional<std::pair<std::int64_t, std::string>>& pending);

struct SpaceSyncRow {
  std::string id;
  std::string kind;
  std::string role;
  std::int64_t epoch = 0;
  std::int64_t pulled_seq = 0;
  std::int64_t docs_seq = 0;
  std::int64_t roster_n = 0;

  // A row for a space of which nothing has been pulled yet.
  static SpaceSyncRow make(std::string id, std::string kind, std::string role, std::int64_t epoch);
  bool operator==(const SpaceSyncRow&) const = default;
};

std::vector<SpaceSyncRow> space_sync_rows(Db& db);
// Creates the space row when missing, then writes every field of `row`.
Result<void> upsert_space_sync_row(Db& db, const SpaceSyncRow& row);

std::optional<SpaceSyncRow> space_by_id(Db& db, std::string_view id);

// The start of the next server checkpoint: MAX(covers_seq) of the document's
// server checkpoints; none when there is none or the query fails.
std::optional<std::int64_t> checkpoint_start(Db& db, std::string_view doc_id);

// After a snapshot of the document was uploaded: a "compact" one covering
// `seq` becomes the document's snapshot point (nothing counted since); a
// "checkpoint" one clears the upload request ("cpreq:" + id) and records
// `seq` as what the newest local checkpoint covers. Other kinds do nothing.
Result<void> record_snapshot(Db& db, std::string_view doc_id, std::string_view kind, std::int64_t seq);

// Whether a pulled snapshot may be installed: the document exists, has no
// state and is not deleted. "doc {} desconocido" when it has no row.
Result<bool> snapshot_installable(Db& db, std::string_view doc_id);
// After installing a snapshot that covers `seq`.
Result<void> set_snapshot_seq(Db& db, std::string_view doc_id, std::int64_t seq);

// Documents of a space, for its removal (ids) and the personal-space
// rebinding ((id, kind) pairs).
Result<std::vector<std::string>> doc_ids_of_space(Db& db, std::string_view space_id);
Result<std::vector<std::pair<std::string, std::string>>> doc_kinds_of_space(Db& db, std::string_view space_id);
// Deletes the space's tags, its space row and its members, in one savepoint.
// The repository purges the space's documents first.
Result<void> delete_space_rows(Db& db, std::string_view space_id);

}  // namespace plumwick::store
