/*
 * Hands the keys in a space's member list to the directory, whether the caller has the list
 * already or it is fetched here; neither a failed fetch nor a refused key fails the sync step.
 */
#include "engine/sync/teams/member_keys.h"

#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/teams/remember_user.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

void remember_members(SyncContext& ctx, const proto::MembersResponse& members) {
  const std::string me = ctx.account->user_id();
  // The result is ignored, so one member whose keys are not accepted does not keep the rest from
  // being remembered.
  for (const proto::MemberDto& m : members.members)
    if (m.user_id != me && m.keys) (void)directory::remember_user(ctx, m.user_id, *m.keys);
}

Step<void> learn_members(SyncContext& ctx, const std::string& space) {
  ServerAccount& account = *ctx.account;
  auto call = transport::members(*account.transport(), account.token(), space);
  auto answer = co_await std::move(call);
  if (!answer) {
    sync_log("members of " + space + " not available: " + answer.error().message());
    co_return SyncResult<void>{};
  }
  remember_members(ctx, *answer);
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team
