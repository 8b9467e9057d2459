// The space keys of one space from the server: fetched, checked against the
// keys already held (the account's envelopes, the chain links), stored and
// cached. A failed check tells the interface ("rosterInvalid") and is an
// integrity error; nothing of it is kept. A failed store is a local error
// and caches nothing either: the next pull fetches the keys again.
#pragma once

#include <string>

#include "engine/sync/base/steps.h"

namespace plumwick::sync {

Step<void> pull_space_keys(SyncContext& ctx, const std::string& space);

}  // namespace plumwick::sync
