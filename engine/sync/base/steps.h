// The steps of one sync pass, in the order the pass runs them (pass.h).
// Each is a task on the account's runtime that waits at its server
// requests and returns success or a `SyncError`; a step that runs per space
// is called once per entry of the space list.
//
#pragma once

#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/me.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::sync {

struct SyncContext;
struct PassRecord;

using transport::SyncError;
using transport::SyncResult;
template <class T>
using Step = boost::asio::awaitable<SyncResult<T>>;

// One space as the pass walks it: {id, kind, role, epoch, pulled_seq,
// docs_seq, roster_n}.
using SpaceRow = store::SpaceSyncRow;
// Personal space first, then the active memberships, then guest spaces.
using SpaceList = std::vector<SpaceRow>;

// What the start of a pass learns for the later steps.
struct PassStart {
  proto::MeResponse me;
  // The shared documents known at the start of the pass (their ids).
  std::set<std::string> shared_docs;
  // The local rows of the spaces holding documents shared with the user
  // without a membership (guest spaces).
  std::vector<store::SpaceSyncRow> guest_rows;
  // The spaces this device had before "/v2/me" was asked for: only these
  // can be gone. A space joined or created here while the answer was on
  // its way is not in it yet and stays.
  std::set<std::string> spaces_before;
};

// 1. GET "/v2/me", the user's device certificates, shared documents and
// guest spaces.
Step<PassStart> pass_start(SyncContext& ctx, PassRecord& record);
// 2. The personal space, the space rows, gone spaces; the space list.
Step<SpaceList> update_memberships(SyncContext& ctx, PassRecord& record, const PassStart& start);
// 3. Moves of documents to other spaces; returns the documents whose move
// still waits (held back from the outbox push).
Step<std::set<std::string>> move_documents(SyncContext& ctx, PassRecord& record);
// 4. Space keys, roster, document list, snapshots and changes of one space.
Step<void> pull_space(SyncContext& ctx, PassRecord& record, const SpaceRow& space);
// 5. The space's new local documents, registered on the server.
Step<void> push_new_docs(SyncContext& ctx, const SpaceRow& space, PassRecord& record);
// 6. Attachment blobs that the server does not hold yet.
Step<void> upload_attachments(SyncContext& ctx, PassRecord& record);
// 7. Blob references of the spaces where the role is at least "editor".
Step<void> push_blob_refs(SyncContext& ctx, PassRecord& record, const SpaceList& spaces);
// 8. The outbox of every space, but for the held-back documents.
Step<void> push_outbox(SyncContext& ctx, PassRecord& record, const std::set<std::string>& held_back);
// 9. Compaction snapshots and checkpoints.
Step<void> push_snapshots(SyncContext& ctx, PassRecord& record);
// 10. Deleted documents of every local space row.
Step<void> push_deleted_docs(SyncContext& ctx, PassRecord& record);
// 11. Missing attachment files up to the automatic download limit.
Step<void> download_attachments(SyncContext& ctx, PassRecord& record);
// 12. The invitations of one space.
Step<void> refresh_invitations(SyncContext& ctx, const SpaceRow& space);
// 13. Notices of pages newly shared with the user.
Step<void> announce_new_shares(SyncContext& ctx, const std::set<std::string>& shared_before);
// 14. Profile photos.
Step<void> avatar_step(SyncContext& ctx, const SpaceList& spaces);
// 15. Outgoing notices, then the inbox poll.
Step<void> inbox_step(SyncContext& ctx);
// 16. Own user name, join requests and members.
Step<void> directory_step(SyncContext& ctx, const proto::MeResponse& me);

}  // namespace plumwick::sync
