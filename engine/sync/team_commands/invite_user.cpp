// "inviteUser": a person known by user id is not added to the roster
// directly; a one-use, seven-day invitation to the space is made on their
// behalf and sealed into their inbox, and they accept it like any other.
// Nothing is created for a person who cannot be reached; an invitation
// whose notice did not arrive is revoked again.
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/team_commands/invites.h"
#include "engine/sync/team_commands/notify_inbox.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/page_space.h"

namespace plumwick::sync::team_ops {

OpResult invite_user_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string user = args.text("user");
  const std::string role = args.text("role");
  if (user == own_user(account)) co_return fail(SyncError::server("bad_request", "that is you"));
  const bool member = store_of(account)
                          .with_repo([&](repo::Repo& repo) {
                            for (const store::MemberRow& m : repo::rows::list_members(repo, space))
                              if (m.user_id == user) return true;
                            return false;
                          })
                          .value_or(false);
  if (member) co_return fail(SyncError::server("bad_request", "already a member"));
  auto lookup = recipient_box_key(account, user);
  auto key = co_await std::move(lookup);
  if (!key) co_return fail(std::move(key).error());

  auto create = create_invite(account, space, role, member_name(account, user), kDefaultInviteTtl, 1);
  auto screen = co_await std::move(create);
  if (!screen) co_return fail(std::move(screen).error());
  const std::string title = space_name(account, space);
  auto deliver = deliver_invite(account, user, std::move(*key), std::move(*screen), std::nullopt,
                                title.empty() ? std::nullopt : std::optional<std::string>(title));
  co_return co_await std::move(deliver);
}

OpResult deliver_invite(Account account, std::string user, crypto::Bytes key, proto::InviteScreen screen,
                        std::optional<std::string> page, std::optional<std::string> title) {
  const std::string space = screen.invite.space_id;
  auto notify = notify_inbox(account, user, std::move(key), screen, space, std::move(page), std::move(title),
                             std::nullopt);
  if (auto sent = co_await std::move(notify); !sent) {
    auto revoke = revoke_invite(account, space, screen.invite.id);
    (void)co_await std::move(revoke);
    co_return fail(std::move(sent).error());
  }
  mark_contact(account, user);
  raise_team_notice(account);
  co_return proto::to_value(screen.invite);
}

}  // namespace plumwick::sync::team_ops
