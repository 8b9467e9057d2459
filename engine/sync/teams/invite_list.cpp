#include "engine/sync/teams/invite_list.h"

#include <algorithm>
#include <map>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/teams/invite_revocations.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

store::InviteRow invite_row(const proto::InviteInfo& i) {
  return {i.id, i.space, i.doc, i.role, i.created_by, i.created_at, i.expires_at, i.max_uses, i.uses, i.revoked_at,
          std::nullopt};
}

Step<void> reload_invites(SyncContext& ctx, std::string space_id) {
  ServerAccount& account = *ctx.account;
  const std::string space = space_id;
  const std::string token = account.token();
  auto call = transport::list_invites(*account.transport(), token, space);
  auto listed = co_await std::move(call);
  if (!listed) {
    const SyncError& e = listed.error();
    if (e.kind() == SyncError::Kind::server && e.code() == "not_found") co_return SyncResult<void>{};
    co_return transport::fail(e);
  }
  std::vector<store::InviteRow> rows;
  for (const proto::InviteInfo& i : listed->invites) rows.push_back(invite_row(i));
  auto stored = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    // A revocation the server has not taken yet stays in force here.
    const std::map<std::string, std::int64_t> queued = queued_revocations(repo, space);
    for (store::InviteRow& r : rows)
      if (auto q = queued.find(r.id); q != queued.end() && !r.revoked_at) r.revoked_at = q->second;
    // A stored label stays through a replacement, so it takes no part in
    // the comparison.
    std::vector<store::InviteRow> old = repo::rows::list_invites(repo, space);
    for (store::InviteRow& r : old) r.label.reset();
    auto same_rows = [](const std::vector<store::InviteRow>& a, const std::vector<store::InviteRow>& b) {
      for (const store::InviteRow& r : a)
        if (std::find(b.begin(), b.end(), r) == b.end()) return false;
      return true;
    };
    if (same_rows(rows, old) && same_rows(old, rows)) return {};
    PW_TRY(repo::rows::replace_invites(repo, space, rows));
    // An open members dialog shows the counts and states it reads again.
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!stored) co_return transport::fail(SyncError::internal(stored.error().message));
  co_return SyncResult<void>{};
}

Step<void> refresh_invites(SyncContext& ctx, SpaceRow space) {
  if (space.kind != "team" || !role::at_least(space.role, "admin")) co_return SyncResult<void>{};
  const std::string id = space.id;
  // A removal whose answer never came back queues its revocations now (a
  // demotion's or a removal's grants are signed again); then revocations
  // still owed to the server go first, so that the list
  // read after them already shows them.
  auto settling = settle_noted_changes(ctx, id);
  auto settled = co_await std::move(settling);
  auto sending = send_revocations(ctx, id);
  auto sent = co_await std::move(sending);
  auto reload = reload_invites(ctx, id);
  auto reloaded = co_await std::move(reload);
  if (!reloaded) co_return reloaded;
  if (!settled) co_return settled;
  co_return sent;
}

}  // namespace plumwick::sync::team
