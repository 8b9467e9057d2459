// The published keys of a space's members, as the server lists them with
// the members: each member's identity checked and pinned on first use, the
// devices' certificates cached under it and the user name it claims
// (remember_user.h). The share check of the pass records them for every
// team space, a guest's included, so that the changes of any member verify
// on this device; the directory step does it for the member spaces too.
#pragma once

#include <string>

#include "engine/proto/members.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

// Every member but the own user whose keys the list carries.
void remember_members(SyncContext& ctx, const proto::MembersResponse& members);

// GET the space's members and remember their keys; a list that cannot be
// had is written to the sync log ("members of {} not available: {}") and
// the step still succeeds.
Step<void> learn_members(SyncContext& ctx, const std::string& space);

}  // namespace plumwick::sync::team
