// The first steps of an operation on one space: the roster fetched whole
// and verified (never a cached copy: the pin check refuses a server that
// rewrote what was verified before), the caller's right in it, the limits
// of a new invitation, and the frame of the operations that append one
// roster entry (three attempts when the server answers "roster_conflict").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/sync/keys/roster.h"
#include "engine/sync/team_commands/support.h"
#include "engine/sync/teams/verify_roster.h"

namespace plumwick::sync::team_ops {

using LoadedRoster = team::VerifiedRoster;

boost::asio::awaitable<SyncResult<LoadedRoster>> load_space_roster(Account account, std::string space);

// The verified roster of a space in which the own role may hand out `role`
// to a member: "not_member", "role_forbidden" (no "manage" right, or a role
// that cannot be given) otherwise.
boost::asio::awaitable<SyncResult<LoadedRoster>> load_roster_to_grant(Account account, std::string space,
                                                                      std::string role);

// The own role when it carries `right` ("own", "manage", …); "not_member"
// or "role_forbidden" otherwise.
SyncResult<std::string> require_role(const Account& account, const team::Roster& roster, std::string_view right);

// 1 ms to 30 days, 1 to 100 uses; ("bad_request", "invite limits") outside.
inline constexpr std::int64_t kMaxInviteTtl = 2'592'000'000;
inline constexpr std::int64_t kMaxInviteUses = 100;
SyncResult<void> check_invite_limits(std::int64_t ttl, std::int64_t max_uses);

inline constexpr int kRosterAttempts = 3;

// Runs `attempt` (numbered 0, 1, 2) until it does not fail with
// "roster_conflict" or the third attempt did.
template <class T>
boost::asio::awaitable<SyncResult<T>> with_roster_retry(
    std::function<boost::asio::awaitable<SyncResult<T>>(int attempt)> attempt) {
  for (int n = 0;; ++n) {
    auto call = attempt(n);
    auto result = co_await std::move(call);
    if (result || n + 1 >= kRosterAttempts) co_return result;
    const SyncError& e = result.error();
    if (e.kind() != SyncError::Kind::server || e.code() != "roster_conflict") co_return result;
  }
}

}  // namespace plumwick::sync::team_ops
