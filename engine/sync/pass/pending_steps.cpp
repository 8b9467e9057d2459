// Steps whose bodies come with their own subsystems: success, nothing done.
#include "engine/sync/pass/steps.h"

#include "engine/sync/pass/context.h"
#include "engine/sync/pass/pass_record.h"

namespace plumwick::sync {

Step<void> inbox_step(SyncContext&) { co_return SyncResult<void>{}; }
Step<void> directory_step(SyncContext&) { co_return SyncResult<void>{}; }

}  // namespace plumwick::sync
