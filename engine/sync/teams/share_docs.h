// Granting documents of a space to one person at one role: for every
// document with a key here, a grant signed by the own user with each key
// version sealed to the person's box key, all sent in one request; then
// the documents' grant lists take the new grants (who added the person
// first, and when, are kept).
#pragma once

#include <string>
#include <vector>

#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

// "not_found" "keys of {user} not available" when the person's keys cannot
// be had; nothing is sent or kept when sealing or the request fails.
Step<void> share_docs_with(SyncContext& ctx, std::string space, std::vector<std::string> docs, std::string grantee,
                           std::string role);

}  // namespace plumwick::sync::team
