/*
 * Moves a space to a new key epoch when a member's sealed epoch lies behind the roster's. The
 * cached roster decides whether a request is worth making; the roster fetched from the server then
 * decides again and gives the head that the new entry is chained to. The next keys are sealed to
 * all members and sent with a signed "rotate" entry, and the key and the epoch are stored here
 * only once the server has accepted them.
 */
#include "engine/sync/teams/late_joiners.h"

#include "common/clock.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/teams/space_rotation.h"
#include "engine/sync/teams/verify_roster.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

namespace {

// Whether a member waits for the roster's current epoch.
bool someone_lacks_current_key(const Roster& roster) {
  // With the roster at epoch 4, a member sealed at 3 waits and one sealed at 4 does not.
  for (const auto& [user, m] : roster.members)
    if (m.sealed_epoch < roster.epoch) return true;
  return false;
}

}  // namespace

Step<bool> seal_for_late_joiners(SyncContext& ctx, std::string space_id) {
  const std::string space = space_id;
  ServerAccount& account = *ctx.account;
  const std::string me = account.user_id();
  // Asked of both rosters, as the own role may have changed since the cached one. A user without a
  // role in the space never rotates.
  auto waiting = [&me](const Roster& roster) {
    const std::optional<std::string> role = roster.role_of(me);
    return role && role::may_append("rotate", *role, true) && someone_lacks_current_key(roster);
  };
  // A space with no cached roster is passed over without a request.
  const std::optional<Roster> cached = account_keys(ctx).rosters().get(space);
  if (!cached || !waiting(*cached)) co_return false;

  // The rotation builds on the head as the server has it now.
  auto load = fetch_verified_roster(ctx, space);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return transport::fail(std::move(loaded).error());
  const Roster& roster = loaded->roster;
  if (!waiting(roster)) co_return false;
  KeyCache& cache = account_keys(ctx).cache();
  const std::optional<crypto::SpaceKeys> current = cache.space_key(space, roster.epoch);
  // The next epoch is made from the current keys, so a device that does not hold them cannot
  // rotate.
  if (!current) co_return false;

  // Everyone is included, not just those waiting, since the new epoch replaces the current one for
  // the whole space.
  std::vector<std::string> members;
  for (const auto& [user, m] : roster.members) members.push_back(user);
  auto sealing = seal_next_epoch(ctx, *current, members);
  auto next = co_await std::move(sealing);
  if (!next) {
    sync_log("space " + space + ": the new key for members who joined with an older one waits: " + next.error().message());
    co_return false;
  }
  // The entry names the head by number and hash, so it fits only directly after the roster just
  // verified.
  next->body.roster_entries.push_back(crypto::build_roster_entry(account.user_keys(), loaded->head.n,
                                                                 roster_entry_hash(loaded->head), space, "rotate", me,
                                                                 std::nullopt, wall_ms(), next->body.epoch));
  const std::string token = account.token();
  auto call = transport::rotate_space_keys(*account.transport(), token, space, next->body);
  auto sent = co_await std::move(call);
  if (!sent) {
    // Only an answer of the server counts as a refusal; any other failure is the step's error.
    if (sent.error().kind() != SyncError::Kind::server) co_return transport::fail(std::move(sent).error());
    sync_log("space " + space + ": the new key for members who joined with an older one was refused: " +
             sent.error().message());
    co_return false;
  }
  // Kept only after the server's acceptance: a refused key must not pass for the space's key of
  // that epoch.
  if (auto kept = cache.keep_space_key(account.store(), next->keys); !kept)
    co_return transport::fail(transport::internal_error(kept.error()));
  const std::int64_t epoch = next->keys.epoch();
  auto stored = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    auto row = repo::rows::space_by_id(repo, space);
    // A space without a local row has no epoch to update, which is no failure.
    if (!row) return {};
    row->epoch = epoch;
    return repo::upsert_space(repo, *row);
  });
  if (!stored) co_return transport::fail(SyncError::internal(stored.error().message));
  sync_log("space " + space + " moved to key epoch " + std::to_string(epoch) + " for members who joined with an older key");
  // Fetches the roster again with the new entry in it. A failure here is returned although the
  // space has already moved.
  auto again = fetch_verified_roster(ctx, space);
  if (auto verified = co_await std::move(again); !verified) co_return transport::fail(std::move(verified).error());
  co_return true;
}

}  // namespace plumwick::sync::team
