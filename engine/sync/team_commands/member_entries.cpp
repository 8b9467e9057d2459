// "setProfile" (the own profile sealed for the roster's epoch, appended as
// a "profile" entry) and "setRole" (an admin's "role" entry for another
// member). Both verify the roster again after the append, which moves the
// pin past the new entry. A demotion that ends the member's page shares is
// noted before its entry goes, so that a later pass signs their grants
// again should its answer be lost.
#include <functional>
#include <optional>

#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/teams/invite_revocations.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace {

using boost::asio::awaitable;

// The entry that `build` makes on a freshly loaded roster, appended in the
// retry frame (`before_send`, when given, runs on each entry before it
// goes); then the roster verified again (the pin moves past it) and the
// sync row's roster count moved on.
using EntryBuilder = std::function<SyncResult<crypto::RosterEntryDto>(const LoadedRoster&)>;
using BeforeSend = std::function<SyncResult<void>(const crypto::RosterEntryDto&)>;

awaitable<SyncResult<void>> append_own_entry(const Account& account, const std::string& space, EntryBuilder build,
                                             BeforeSend before_send = {}) {
  auto attempt = [&](int) -> awaitable<SyncResult<std::int64_t>> {
    auto load = load_space_roster(account, space);
    auto loaded = co_await std::move(load);
    if (!loaded) co_return fail(std::move(loaded).error());
    auto entry = build(*loaded);
    if (!entry) co_return fail(std::move(entry).error());
    if (before_send) {
      if (auto ready = before_send(*entry); !ready) co_return fail(std::move(ready).error());
    }
    auto& server = server_of(account);
    auto call = transport::post_roster(*server.transport(), server.token(), space, *entry);
    auto sent = co_await std::move(call);
    if (!sent) co_return fail(std::move(sent).error());
    co_return entry->n;
  };
  auto retry = with_roster_retry<std::int64_t>(attempt);
  auto posted = co_await std::move(retry);
  if (!posted) co_return fail(std::move(posted).error());
  auto load = load_space_roster(account, space);
  auto again = co_await std::move(load);
  if (!again) co_return fail(std::move(again).error());
  co_return set_roster_n(account, space, *posted + 1);
}

}  // namespace

OpResult set_profile_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string name = args.text("name");
  const std::optional<std::string> color = args.opt_text("color");
  const std::string me = own_user(account);

  auto build = [&](const LoadedRoster& loaded) -> SyncResult<crypto::RosterEntryDto> {
    if (!loaded.roster.members.contains(me)) return fail(from_code("not_member"));
    const std::int64_t epoch = loaded.roster.epoch;
    auto keys = space_key_of(account, space, epoch);
    if (!keys) return fail(SyncError::key_unavailable("no key for epoch " + std::to_string(epoch)));
    const std::optional<std::string> profile = sealed_own_profile(account, *keys, name, color);
    return own_roster_entry(account, loaded.head, "profile", me, std::nullopt, epoch,
                            profile ? std::optional<std::string_view>(*profile) : std::nullopt);
  };
  auto append = append_own_entry(account, space, build);
  if (auto done = co_await std::move(append); !done) co_return fail(std::move(done).error());
  co_return json::Value();
}

OpResult set_role_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string target = args.text("user");
  const std::string new_role = args.text("role");
  const std::string me = own_user(account);
  auto shares_call = team::doc_shares(context_of(account), space, target);
  const std::vector<proto::DocShareDto> shares = co_await std::move(shares_call);

  auto build = [&](const LoadedRoster& loaded) -> SyncResult<crypto::RosterEntryDto> {
    auto mine = require_role(account, loaded.roster, "manage");
    if (!mine) return fail(std::move(mine).error());
    const auto theirs = loaded.roster.role_of(target);
    if (!theirs) return fail(from_code("not_member"));
    if (target == me || !role::at_least(*mine, "admin") || *theirs == "owner" || !role::can_grant(*mine, new_role))
      return fail(from_code("role_forbidden"));
    return own_roster_entry(account, loaded.head, "role", target, new_role, loaded.roster.epoch, std::nullopt);
  };
  // Shares the member signed count only while their role may give page
  // shares: below that they are signed again over the own key, and the
  // demotion is noted first (each attempt replaces the note).
  const bool still_grants = role::at_least(new_role, "editor") && role::can_assign(new_role, "edit", true);
  std::optional<team::PendingChange> demotion;
  auto note = [&](const crypto::RosterEntryDto& entry) -> SyncResult<void> {
    demotion = team::PendingChange{target, entry.n, entry.t, shares, new_role};
    auto noted = store_of(account).with_repo([&](repo::Repo& repo) { return team::note_change(repo, space, *demotion); });
    if (!noted) return fail(from_store(noted.error()));
    return {};
  };
  auto append = append_own_entry(account, space, build, shares.empty() || still_grants ? BeforeSend() : BeforeSend(note));
  if (auto done = co_await std::move(append); !done) co_return fail(std::move(done).error());
  if (demotion) {
    auto resign = team::resign_and_forget(context_of(account), space, *demotion);
    if (auto done = co_await std::move(resign); !done)
      sync_log("demotion in " + space + " left noted: " + done.error().message);
  }
  co_return json::Value();
}

}  // namespace plumwick::sync::team_ops
