// Members who joined through an invitation made before the space's key
// moved on hold only the key the invitation carried. An admin's device that
// sees one in the verified roster moves the space to a new epoch sealed to
// every member, the joiners included; the chain links under the new key
// give them each epoch in between.
#pragma once

#include <string>

#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

// True when the space moved to a new epoch for them. A refusal of the
// server (another device rotated first, the roster moved) is logged and
// gives false: the next pass looks again.
Step<bool> seal_for_late_joiners(SyncContext& ctx, std::string space_id);

}  // namespace plumwick::sync::team
