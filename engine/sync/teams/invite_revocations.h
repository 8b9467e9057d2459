// Invitations revoked on this device whose revocation the server has not
// taken yet. Removing a member revokes every invitation of the space that
// could still be used; each is queued ("sync2.unrevoked." + space id: each
// invitation id with the time it was revoked here) until the server has
// revoked it too, so that a revocation lost to a failed request goes again
// with a later refresh, which meanwhile keeps the row revoked here.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/error.h"
#include "engine/sync/base/steps.h"

namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync::team {

// The queued revocations of `space`: invitation id -> time revoked here.
std::map<std::string, std::int64_t> queued_revocations(repo::Repo& repo, const std::string& space);
// The rows of `space` still usable at `t` (not revoked, not used up, not
// expired) marked revoked at `t` and queued for the server, in one savepoint.
Result<void> revoke_usable_invites(repo::Repo& repo, const std::string& space, std::int64_t t);
// Sends the queued revocations of `space`. Each one the server takes, or
// refuses for good (the invitation or the space is gone, the caller may not
// revoke), leaves the queue; the first other failure ends the sending and
// is returned, the rest staying queued.
Step<void> send_revocations(SyncContext& ctx, std::string space);

}  // namespace plumwick::sync::team
