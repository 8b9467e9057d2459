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

}  // namespace plumwick::sync
