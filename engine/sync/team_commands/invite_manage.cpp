// "revokeInvite" (the server decides who may; the local row then carries
// the time) and "inviteLinks" (the links of an invitation made here while
// it is still usable; null otherwise).
#include "common/clock.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/invites.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/team_commands/invite_text.h"
#include "engine/sync/team_commands/invites.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

// Asks the server first and marks the local row only after it agreed, so a refusal leaves the row
// unchanged. The ids are taken by value and so live in the coroutine across its suspensions.
boost::asio::awaitable<SyncResult<void>> revoke_invite(Account account, std::string space, std::string invite) {
  auto& server = server_of(account);
  auto call = transport::revoke_invite(*server.transport(), server.token(), space, invite);
  auto revoked = co_await std::move(call);
  if (!revoked) co_return fail(std::move(revoked).error());
  const std::int64_t now = wall_ms();
  auto stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    std::vector<store::InviteRow> rows = repo::rows::list_invites(repo, space);
    // A row that already has a time keeps it: revoked at 1000 and again at 2000, it still says
    // 1000. If no row matches, the list is written back as it was read.
    for (store::InviteRow& row : rows)
      if (row.id == invite && !row.revoked_at) row.revoked_at = now;
    PW_TRY(repo::rows::replace_invites(repo, space, rows));
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!stored) co_return fail(from_store(stored.error()));
  co_return SyncResult<void>{};
}

OpResult revoke_invite_op(OpEnv env, OpArgs args) {
  auto revoke = revoke_invite(env.account, args.text("space"), args.text("invite"));
  if (auto done = co_await std::move(revoke); !done) co_return fail(std::move(done).error());
  co_return json::Value();
}

// Gives null for an invitation that is unknown here, has no secret on this device or can no longer
// be used; only a failed read of the store is an error.
OpResult invite_links_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string invite = args.text("invite");
  std::optional<store::InviteRow> row;
  std::optional<crypto::SecretBytes> secret;
  auto read = store_of(account).with_repo([&](repo::Repo& repo) {
    for (store::InviteRow& r : repo::rows::list_invites(repo, space))
      if (r.id == invite) {
        row = std::move(r);
        break;
      }
    // Loaded only once the invitation was found in the given space, so an id from another space
    // yields null.
    if (row) secret = repo::load_invite_secret(repo, invite);
  });
  if (!read) co_return fail(from_store(read.error()));
  if (!row || !secret) co_return json::Value();
  // Each limit is exact: with max_uses 5, four uses still give links and five do not, and an
  // expiry equal to the present moment already counts as past.
  if (row->revoked_at || row->uses >= row->max_uses || row->expires_at <= wall_ms()) co_return json::Value();
  co_return proto::to_value(invite_screen(account, *row, secret->bytes()));
}

}  // namespace plumwick::sync::team_ops
