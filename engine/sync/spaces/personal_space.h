// Registering the account's personal space on the server: its first roster
// entry (this user as owner, epoch 0) and the space key of epoch 0 sealed
// to the user's own box key, in one POST "/v2/spaces". Nothing is stored on
// the device.
#pragma once

#include "engine/sync/base/steps.h"

namespace plumwick::sync {

// True when it registered the space now; false, sending nothing, when the
// epoch-0 key of the personal space is not held.
Step<bool> ensure_personal_space(SyncContext& ctx);

}  // namespace plumwick::sync
