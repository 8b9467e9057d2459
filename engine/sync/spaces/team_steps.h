// What the pass asks of the team code (shared documents and guest spaces,
// document moves on the server, roster verification; teams/). A roster is
// verified whole (chain, rules, pin, membership; teams/verify_roster.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/proto/me.h"
#include "engine/proto/roster.h"
#include "engine/store/spaces.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync {

class SnapshotsAhead;

// Brings the shared documents of "/v2/me" into the workspace; gives the
// rows of the guest spaces that hold them.
Step<std::vector<SpaceRow>> sync_shared_docs(SyncContext& ctx, const proto::MeResponse& me);
// The published keys of the people who shared the guest space's documents
// with this account, fetched so that their devices' certificates are held
// (no roster names them here).
Step<void> learn_sharers(SyncContext& ctx, const std::string& space);
// The share check of a team space, at most once per space and pass: the
// members' published keys (so that every member's changes verify, on a
// guest's device too), and, where the account is a member, the whole
// document list read again with the grants it carries, since a grant given
// by another member does not move a document in the list read from the
// cursor. Gives whether it ran (false for other spaces, or when it already
// ran in this pass). `snapshots`: as pull_doc_list's.
Step<bool> check_doc_shares(SyncContext& ctx, const SpaceRow& space, SnapshotsAhead* snapshots = nullptr);
// Whether a page's move waits for the content of an attachment that
// reached the server as a record alone (teams/content_wait.h); logged.
Step<bool> move_waits_for_content(SyncContext& ctx, const store::MovedDoc& move, const std::string& kind);
// Moves a document to another space on the server (and then locally).
Step<void> move_doc_on_server(SyncContext& ctx, const store::MovedDoc& move, const std::string& kind);
// Verifies a space's whole roster (from the genesis on); gives its current
// key epoch.
Step<std::int64_t> verify_roster(SyncContext& ctx, const std::string& space,
                                 const std::vector<proto::RosterEntryDto>& entries);

// Where members joined with a key older than the space's, an admin's
// device moves the space to a new epoch sealed to them too (true when it
// did).
Step<bool> seal_for_late_joiners(SyncContext& ctx, const std::string& space);

// The invitations of one space (a step of the pass).
Step<void> refresh_invitations(SyncContext& ctx, const SpaceRow& space);
// Notices of pages newly shared with the user (a step of the pass).
Step<void> announce_new_shares(SyncContext& ctx, const std::set<std::string>& shared_before);

}  // namespace plumwick::sync
