// The profile-photo step of the sync pass: the own photo published in each
// space of the list, and the members' photos fetched (avatar_sync.h).
#pragma once

#include "engine/sync/base/steps.h"

namespace plumwick::sync {

Step<void> avatar_step(SyncContext& ctx, const SpaceList& spaces);

}  // namespace plumwick::sync
