// The pull of one space in a pass: its keys when the current epoch's key
// is missing, the roster when it changed (verified as a whole, the keys
// fetched again when it names a newer epoch), the document list, the
// snapshots of a first pull and the changes. Any failure ends the pass.
#pragma once

#include "engine/sync/base/steps.h"

namespace plumwick::sync {

Step<void> pull_space(SyncContext& ctx, PassRecord& record, const SpaceRow& space);

}  // namespace plumwick::sync
