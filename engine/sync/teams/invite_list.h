// The local copy of a team space's invitations (`team_invite`), brought up
// to date from the server for the space's admins and owners; nothing is
// asked for other spaces or roles. Labels given here survive a refresh, and
// so does a revocation the server has not taken yet (invite_revocations.h).
#pragma once

#include "engine/proto/invites.h"
#include "engine/store/invites.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync::team {

// The local row of an invitation the server lists (no label).
store::InviteRow invite_row(const proto::InviteInfo& info);
// The space's rows replaced with the server's list, whatever the role (a
// revocation still queued for the server stays in force); a space the
// server has no list for ("not_found") is left as it is.
Step<void> reload_invites(SyncContext& ctx, std::string space_id);
// For a team space the user administers: removals whose answer never
// arrived settled, the queued revocations sent, then the list reloaded. A
// removal not settled or a revocation that could not be sent is the step's
// error (and goes again next time) once the list is reloaded.
Step<void> refresh_invites(SyncContext& ctx, SpaceRow space);

}  // namespace plumwick::sync::team
