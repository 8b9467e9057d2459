// The directory pass, once in every sync pass after the inbox: the own
// user-name record ("sync2.h2.me") from the pass's GET "/v2/me"; the join
// requests of administered spaces and the state of the user's own requests
// (at most every 180 s while the live session is up and no inbox event
// asked for them; every pass otherwise); and the published keys of the
// other members of team spaces (every 30 minutes). Nothing of it fails the
// sync pass; a server without join requests skips the pass from then on.
#pragma once

#include <cstdint>

#include "engine/proto/me.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync::directory {

inline constexpr std::int64_t kRequestsQuietMs = 180'000;
inline constexpr std::int64_t kMembersEveryMs = 1'800'000;

Step<void> sync_directory(SyncContext& ctx, const proto::MeResponse& me);
// The user's own requests still pending, followed on the server.
Step<void> sync_my_requests(SyncContext& ctx);

}  // namespace plumwick::sync::directory

namespace plumwick::sync {

// The step of the pass: own user name, join requests and members.
Step<void> directory_step(SyncContext& ctx, const proto::MeResponse& me);

}  // namespace plumwick::sync
