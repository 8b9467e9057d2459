// A document moved into another space here, moved on the server: a page's
// attachments carried over first, every key version sealed under the
// target space's newest key (the newest with its grantees' envelopes and
// fresh proofs), one request; then the key record advances, the renewed
// proofs join the grant list and the pending move is cleared; a page is
// marked for its attachments to be carried again once the target is pulled
// (moved_attachments.h).
#pragma once

#include <string>
#include <vector>

#include "engine/crypto/doc_keys.h"
#include "engine/crypto/space_keys.h"
#include "engine/proto/doc_keys.h"
#include "engine/sync/base/steps.h"
#include "engine/sync/teams/carry_attachments.h"
#include "engine/sync/teams/envelopes.h"

namespace plumwick::sync::team {

// "no key for space {}" / "no key for doc {}" (key unavailable) when the
// keys are not held here; a server error leaves the move pending.
Step<void> push_doc_move(SyncContext& ctx, PendingMove move, std::string kind);
// One record per version, in the order given, sealed for `target`.
std::vector<proto::KeyRecord> move_key_records(const crypto::SpaceKeys& target, const std::string& doc,
                                               const std::vector<crypto::DocKeys>& versions,
                                               const std::vector<GranteeEnvelopes>& envelopes);

}  // namespace plumwick::sync::team
