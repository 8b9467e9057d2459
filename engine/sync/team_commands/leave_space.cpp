// "leaveSpace": the own "remove" entry appended to the roster (the owner
// cannot leave), then the space removed here as a deleted one is.
#include "engine/sync/account/sync_account.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

OpResult leave_space_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string name = space_name(account, space);
  const std::string me = own_user(account);

  // Each try loads the roster again, so the entry is built on the head and epoch of that load; an
  // entry kept from an earlier try would extend a head that may have moved since.
  auto attempt = [&](int) -> boost::asio::awaitable<SyncResult<std::int64_t>> {
        auto load = load_space_roster(account, space);
        auto loaded = co_await std::move(load);
        if (!loaded) co_return fail(std::move(loaded).error());
        const auto role = loaded->roster.role_of(me);
        if (!role) co_return fail(from_code("not_member"));
        if (*role == "owner") co_return fail(from_code("owner_cannot_leave"));
        // The caller is the subject of their own entry, and the epoch is the one the roster
        // already has: no new space key is made in this operation.
        crypto::RosterEntryDto entry =
            own_roster_entry(account, loaded->head, "remove", me, std::nullopt, loaded->roster.epoch, std::nullopt);
        auto& server = server_of(account);
        auto call = transport::post_roster(*server.transport(), server.token(), space, entry);
        auto sent = co_await std::move(call);
        if (!sent) co_return fail(std::move(sent).error());
        co_return entry.n;
      };
  auto retry = with_roster_retry<std::int64_t>(attempt);
  auto posted = co_await std::move(retry);
  if (!posted) co_return fail(std::move(posted).error());
  // An entry numbered 7 sets the stored number to 8. This point is reached only after the entry
  // was posted, so a failed post leaves the space in place here.
  if (auto n = set_roster_n(account, space, *posted + 1); !n) co_return fail(std::move(n).error());
  if (auto gone = forget_space(account, space, name); !gone) co_return fail(std::move(gone).error());
  co_return json::Value();
}

}  // namespace plumwick::sync::team_ops
