#include "engine/sync/teams/invite_list.h"

#include <algorithm>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

store::InviteRow invite_row(const proto::InviteInfo& i) {
  return {i.id, i.space, i.doc, i.role, i.created_by, i.created_at, i.expires_at, i.max_uses, i.uses, i.revoked_at,
          std::nullopt};
}

Step<void> refresh_invites(SyncContext& ctx, SpaceRow space) {
  if (space.kind != "team" || !role::at_least(space.role, "admin")) co_return SyncResult<void>{};
  ServerAccount& account = *ctx.account;
  const std::string token = account.token();
  auto call = transport::list_invites(*account.transport(), token, space.id);
  auto listed = co_await std::move(call);
  if (!listed) {
    const SyncError& e = listed.error();
    if (e.kind() == SyncError::Kind::server && e.code() == "not_found") co_return SyncResult<void>{};
    co_return transport::fail(e);
  }
  std::vector<store::InviteRow> rows;
  for (const proto::InviteInfo& i : listed->invites) rows.push_back(invite_row(i));
  auto stored = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    // A stored label stays through a replacement, so it takes no part in
    // the comparison.
    std::vector<store::InviteRow> old = repo::rows::list_invites(repo, space.id);
    for (store::InviteRow& r : old) r.label.reset();
    auto same_rows = [](const std::vector<store::InviteRow>& a, const std::vector<store::InviteRow>& b) {
      for (const store::InviteRow& r : a)
        if (std::find(b.begin(), b.end(), r) == b.end()) return false;
      return true;
    };
    if (same_rows(rows, old) && same_rows(old, rows)) return {};
    PW_TRY(repo::rows::replace_invites(repo, space.id, rows));
    // An open members dialog shows the counts and states it reads again.
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!stored) co_return transport::fail(SyncError::internal(stored.error().message));
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team
