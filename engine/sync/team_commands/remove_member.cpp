// "removeMember": an admin removes a member and moves the space to a new
// key in one request: the "rotate" and "remove" entries, the new key sealed
// for every member who stays and the old key chained under the new one.
// The new key is kept only once the server took the rotation: a refused or
// lost request leaves the current epoch the one in use, and a roster that
// moved meanwhile is met with a fresh attempt on the new head. Once it
// has, every invitation of the space that could still be used is revoked
// here and on the server (a revocation the server did not take is sent
// again by the next passes; a removal whose answer was lost has its
// revocations queued and the removed member's grants signed again by a
// later pass, from a note written before the request).
#include "common/clock.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/invites.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/spaces/space_keys.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/teams/invite_list.h"
#include "engine/sync/teams/invite_revocations.h"
#include "engine/sync/teams/public_keys.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/keys/roster_entry.h"
#include "engine/sync/teams/space_rotation.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace {

using boost::asio::awaitable;

struct Rotated {
  crypto::SpaceKeys keys;
  team::PendingChange removal;
};

// The space keys of `epoch`, fetched from the server when not held.
awaitable<SyncResult<crypto::SpaceKeys>> current_keys(const Account& account, const std::string& space,
                                                      std::int64_t epoch) {
  if (auto held = space_key_of(account, space, epoch)) co_return std::move(*held);
  auto pull = pull_space_keys(context_of(account), space);
  auto pulled = co_await std::move(pull);
  if (!pulled) co_return fail(std::move(pulled).error());
  if (auto held = space_key_of(account, space, epoch)) co_return std::move(*held);
  co_return fail(SyncError::key_unavailable("no key for epoch " + std::to_string(epoch)));
}

awaitable<SyncResult<Rotated>> rotate_without(const Account& account, const std::string& space,
                                              const std::string& target,
                                              const std::vector<proto::DocShareDto>& shares) {
  const std::string me = own_user(account);
  auto load = load_space_roster(account, space);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return fail(std::move(loaded).error());
  auto mine = require_role(account, loaded->roster, "manage");
  if (!mine) co_return fail(std::move(mine).error());
  const auto theirs = loaded->roster.role_of(target);
  if (!theirs) co_return fail(from_code("not_member"));
  if (target == me || !role::at_least(*mine, "admin") || *theirs == "owner") co_return fail(from_code("role_forbidden"));

  const std::int64_t epoch = loaded->roster.epoch;
  auto current_call = current_keys(account, space, epoch);
  auto current = co_await std::move(current_call);
  if (!current) co_return fail(std::move(current).error());
  std::vector<std::string> staying;
  for (const auto& [user, member] : loaded->roster.members)
    if (user != target) staying.push_back(user);
  auto sealing = team::seal_next_epoch(context_of(account), *current, staying);
  auto next = co_await std::move(sealing);
  if (!next) co_return fail(std::move(next).error());

  proto::KeyRotationRequest& body = next->body;
  const std::int64_t t = wall_ms();
  const auto& keys = server_of(account).user_keys();
  crypto::RosterEntryDto rotate = crypto::build_roster_entry(keys, loaded->head.n, team::roster_entry_hash(loaded->head),
                                                             space, "rotate", me, std::nullopt, t, epoch + 1);
  crypto::RosterEntryDto remove = crypto::build_roster_entry(keys, rotate.n, team::roster_entry_hash(rotate), space,
                                                             "remove", target, std::nullopt, t, epoch + 1);
  // Noted before it is sent: should its answer never arrive, a later pass
  // finds the entry in the roster and finishes the removal then.
  const team::PendingChange removal{target, remove.n, t, shares, std::nullopt};
  body.roster_entries = {std::move(rotate), std::move(remove)};
  auto noted = store_of(account).with_repo([&](repo::Repo& repo) { return team::note_change(repo, space, removal); });
  if (!noted) co_return fail(from_store(noted.error()));

  auto& server = server_of(account);
  auto call = transport::rotate_space_keys(*server.transport(), server.token(), space, body);
  auto sent = co_await std::move(call);
  if (!sent) co_return fail(std::move(sent).error());
  co_return Rotated{std::move(next->keys), removal};
}

}  // namespace

OpResult remove_member_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string target = args.text("user");
  auto shares_call = team::doc_shares(context_of(account), space, target);
  const std::vector<proto::DocShareDto> shares = co_await std::move(shares_call);

  auto attempt = [&](int) -> awaitable<SyncResult<Rotated>> { return rotate_without(account, space, target, shares); };
  auto retry = with_roster_retry<Rotated>(attempt);
  auto rotated = co_await std::move(retry);
  if (!rotated) co_return fail(std::move(rotated).error());

  if (auto kept = store_space_key(account, rotated->keys); !kept) co_return fail(std::move(kept).error());
  auto epoch_stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    auto row = repo::rows::space_by_id(repo, space);
    if (!row) return {};
    row->epoch = rotated->keys.epoch();
    return repo::upsert_space(repo, *row);
  });
  if (!epoch_stored) co_return fail(from_store(epoch_stored.error()));
  // Invitations still open when the member went carry the old key, and the
  // member may hold any of them: every one the space has (the list read
  // first, for those made on other devices) is revoked here and on the
  // server. A revocation the server did not take stays queued for the
  // next pass, which keeps it in force here meanwhile.
  auto reload = team::reload_invites(context_of(account), space);
  if (auto reloaded = co_await std::move(reload); !reloaded)
    sync_log("invites of " + space + ": " + reloaded.error().message());
  auto revoked = store_of(account).with_repo(
      [&](repo::Repo& repo) { return team::revoke_usable_invites(repo, space, rotated->removal); });
  if (!revoked) co_return fail(from_store(revoked.error()));
  auto send = team::send_revocations(context_of(account), space);
  if (auto sent = co_await std::move(send); !sent)
    sync_log("invites of " + space + " wait for their revocation: " + sent.error().message());
  auto load = load_space_roster(account, space);
  auto again = co_await std::move(load);
  if (!again) co_return fail(std::move(again).error());
  // Grants the removed member signed stop counting with their membership:
  // they are signed again over the own key, and then the removal's note
  // goes (a pass would do both should this stop before).
  auto resign = team::resign_and_forget(context_of(account), space, rotated->removal);
  if (auto done = co_await std::move(resign); !done)
    sync_log("removal in " + space + " left noted: " + done.error().message);
  context_of(account).wake.notify();
  co_return json::Value();
}

}  // namespace plumwick::sync::team_ops
