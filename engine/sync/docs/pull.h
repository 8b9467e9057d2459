// The pull half of document sync: a space's document list, the snapshots
// of a first pull, the changes (pages of 500, verified, applied under the
// context's apply lock) and one change received live.
//
// A change that fails its checks is refused (logged, counted, not applied)
// and fetched again at the end of this and the next pulls (refetch.h), as
// is one whose author's earlier counters have not arrived; one whose
// document key is not held yet stops the pull just before it, so it is
// pulled again once the key is there. One whose device is not tied to a
// user yet is refused without stopping the pull and kept (held_changes.h):
// each later pull checks it again first. The author's right to write is
// judged at the roster position the server took the change at
// (roster_use.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "engine/proto/changes.h"
#include "engine/sync/docs/live_apply.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync {

inline constexpr std::int64_t kChangePage = 500;
// Documents asked for in one snapshot request.
inline constexpr std::size_t kSnapshotBatch = 100;

class SnapshotsAhead;
// The space's document list since the stored cursor; `from_start` reads it
// whole again (a key record posted after the list was read does not move a
// document in the list). `snapshots`, for a first pull: once the list is
// in, and while it is written, the snapshots the pull will then want are
// asked for there (snapshot_requests.h), unless that was done already.
Step<void> pull_doc_list(SyncContext& ctx, const std::string& space, bool from_start = false,
                         SnapshotsAhead* snapshots = nullptr);
// The snapshots of the space's documents held here without a state, for a
// first pull. `ahead`: the answers of those asked for while the list was
// written are taken first; the documents they did not ask for are asked now.
Step<void> pull_snapshots(SyncContext& ctx, PassRecord& record, const std::string& space,
                          SnapshotsAhead* ahead = nullptr);
class PageAhead;

// For a space never pulled, whose document list and snapshots are read
// before its changes: its first pages of changes asked for now, held
// unopened until the caller lets them open (PageAhead::open, once the list
// brought their keys) or the change pull takes them. Empty otherwise.
PageAhead first_changes_ahead(SyncContext& ctx, boost::asio::any_io_executor executor, const std::string& space);
// `ahead`: pages asked for before the pull (first_changes_ahead), each
// taken only where it is the request the pull makes then.
Step<void> pull_changes(SyncContext& ctx, PassRecord& record, const std::string& space, PageAhead* ahead = nullptr);
// Once every space was pulled: the documents their lists showed deleted
// where they are held here, purged (purge_gone_docs in doc_list.h).
Step<void> gone_docs_step(SyncContext& ctx, PassRecord& record);

// One change pushed by the server on the live connection; `prev` is the
// sequence of the document's change before it (0 for its first).
boost::asio::awaitable<LiveApply> apply_live_change(SyncContext& ctx, std::optional<std::int64_t> prev,
                                                    const std::string& space, const proto::ChangeDto& change);

}  // namespace plumwick::sync
