// The first steps of a pass: who the user is ("/v2/me", the certificates of
// the user's devices, shared documents), the space rows brought in line
// with the memberships (spaces added, updated and removed) giving the space
// list, and the moves of documents to other spaces made on this device.
//
// A space that "/v2/me" no longer lists is removed from this device only:
// nothing about it is sent to the server, and its unsent local changes are
// first kept in "sync2.kept." + space id and reported in the sync log.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/proto/me.h"
#include "engine/proto/status.h"
#include "engine/repo/repo.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync {

// The step bodies (pass_start, update_memberships, move_documents) are
// declared with the pass's other steps.

// The space rows of the memberships, under the repository lock (steps 2 to
// 7 of the memberships): gives the space list; fills `events` with the
// team events and `log` with the sync log lines of removed spaces.
struct MembershipResult {
  std::vector<store::SpaceSyncRow> spaces;
  std::vector<proto::SyncEvent> events;
  std::vector<std::string> log;
  std::int64_t kept_changes = 0;  // unsent changes kept aside from removed spaces
};
// Only the spaces of `removable` (those this device had before the answer
// was asked for) are removed when the answer does not list them.
Result<MembershipResult> apply_memberships(repo::Repo& repo, const proto::MeResponse& me,
                                           const std::string& personal_space,
                                           const std::vector<store::SpaceSyncRow>& guest_rows,
                                           const std::set<std::string>& removable);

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

// The first step of the pass: GET "/v2/me", the user's device
// certificates, shared documents and guest spaces.
Step<PassStart> pass_start(SyncContext& ctx, PassRecord& record);
// The second: the personal space, the space rows, gone spaces; the space list.
Step<SpaceList> update_memberships(SyncContext& ctx, PassRecord& record, const PassStart& start);
// The third: moves of documents to other spaces; returns the documents
// whose move still waits (held back from the outbox push).
Step<std::set<std::string>> move_documents(SyncContext& ctx, PassRecord& record);

}  // namespace plumwick::sync
