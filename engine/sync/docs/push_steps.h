// The document push as steps of the sync pass (base/steps.h): new
// documents of one space, the outbox under the context's push lock,
// compaction snapshots and checkpoints, deleted documents. Each works over
// the account's view (account_view.h) and adds its counts to the pass
// record; any error ends the pass.
#pragma once

#include <set>
#include <string>

#include "engine/sync/base/steps.h"

namespace plumwick::sync {

Step<void> push_new_docs(SyncContext& ctx, const SpaceRow& space, PassRecord& record);
Step<void> push_outbox(SyncContext& ctx, PassRecord& record, const std::set<std::string>& held_back);
Step<void> push_snapshots(SyncContext& ctx, PassRecord& record);
Step<void> push_deleted_docs(SyncContext& ctx, PassRecord& record);

}  // namespace plumwick::sync
