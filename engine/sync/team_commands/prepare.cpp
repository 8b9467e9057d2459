/*
 * Guards the start of roster operations. A grant passes three gates in order, and the first
 * failure is the answer: the roster must verify, the own role must carry "manage", and that role
 * must be able to give the requested one. The own role is read from the roster handed in, so a
 * caller that reloads the roster has to ask again.
 */
#include "engine/sync/team_commands/prepare.h"

#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/teams/verify_roster.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

boost::asio::awaitable<SyncResult<LoadedRoster>> load_space_roster(Account account, std::string space) {
  auto load = team::fetch_verified_roster(context_of(account), std::move(space));
  co_return co_await std::move(load);
}

boost::asio::awaitable<SyncResult<LoadedRoster>> load_roster_to_grant(Account account, std::string space,
                                                                      std::string role) {
  auto load = load_space_roster(account, std::move(space));
  auto loaded = co_await std::move(load);
  if (!loaded) co_return fail(std::move(loaded).error());
  auto mine = require_role(account, loaded->roster, "manage");
  if (!mine) co_return fail(std::move(mine).error());
  // Having "manage" does not settle which roles may be given, so the own role is weighed against
  // the requested one as well.
  if (!role::can_grant(*mine, role)) co_return fail(from_code("role_forbidden"));
  co_return loaded;
}

SyncResult<std::string> require_role(const Account& account, const team::Roster& roster, std::string_view right) {
  auto role = roster.role_of(own_user(account));
  if (!role) return fail(from_code("not_member"));
  if (!role::allows(*role, right)) return fail(from_code("role_forbidden"));
  return std::move(*role);
}

SyncResult<void> check_invite_limits(std::int64_t ttl, std::int64_t max_uses) {
  // Both ends are inclusive: 100 uses pass, while 0 or 101 are refused.
  if (ttl < 1 || ttl > kMaxInviteTtl || max_uses < 1 || max_uses > kMaxInviteUses)
    return fail(SyncError::server("bad_request", "invite limits"));
  return {};
}

}  // namespace plumwick::sync::team_ops
