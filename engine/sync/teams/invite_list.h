// The local copy of a team space's invitations (`team_invite`), brought up
// to date from the server for the space's admins and owners; nothing is
// asked for other spaces or roles. Labels given here survive a refresh.
#pragma once

#include "engine/proto/invites.h"
#include "engine/store/invites.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

// The local row of an invitation the server lists (no label).
store::InviteRow invite_row(const proto::InviteInfo& info);
// A space the server has no list for ("not_found") is left as it is.
Step<void> refresh_invites(SyncContext& ctx, SpaceRow space);

}  // namespace plumwick::sync::team
