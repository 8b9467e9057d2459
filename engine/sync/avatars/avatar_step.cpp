// The avatar step of the sync pass: the own photo to the personal space
// (or another device's photo taken over), then to every team space, then the
// other members' large photos.
#include "engine/sync/avatars/avatar_step.h"

#include "common/clock.h"
#include "common/log.h"
#include "engine/avatar/avatar_files.h"
#include "engine/avatar/avatar_records.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/avatars/avatar_sync.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/steps.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/roles.h"

namespace plumwick::sync {

namespace {

// The photo records as `body` reads them; empty ones of a closed account.
template <class F>
auto avatar_repo_call(ServerAccount& account, F body) {
  // A failed call yields a default-constructed result, so the body's return type must be
  // default-constructible and callers cannot tell a failure from empty records.
  return account.store().with_repo(body).value_or(std::invoke_result_t<F, repo::Repo&>{});
}

bool is_server_code(const SyncError& e, std::string_view code) {
  return e.kind() == SyncError::Kind::server && e.code() == code;
}

// Clears "pending" (or writes `next`) only when the record was not changed
// since `at` was read: a photo set meanwhile stays pending.
void avatar_settle_mine(ServerAccount& account, std::int64_t at, const avatar::MyAvatar& next) {
  // The comparison and the write share one repository call, so nothing can slip between them. With
  // `at` read as 100 and a photo set at 150 during the upload, 150 differs from 100 and the newer
  // record stays as it is.
  auto settled = account.store().with_repo([&](repo::Repo& repo) {
    if (avatar::avatar_load_mine(repo).at == at) avatar::avatar_save_mine(repo, next);
  });
  if (!settled) sync_log("avatar: own photo not settled: " + settled.error().message);
}

// Step 2: publishes the pending own photo to the personal space, or takes
// over what another device published there. False when the stage moves on
// to the downloads.
Step<bool> own_photo_in_personal(SyncContext& ctx, const std::string& personal, const std::string& me) {
  ServerAccount& account = *ctx.account;
  // Both records come from one call, so they describe the same moment. A pending local change is
  // published whatever the space holds; the space's photo is considered only when nothing is
  // pending.
  const auto [mine, cur] = avatar_repo_call(account, [&](repo::Repo& repo) {
    return std::pair{avatar::avatar_load_mine(repo), avatar::avatar_load_ref(repo, personal, me)};
  });
  if (mine.pending) {
    std::optional<avatar::AvatarBlob> blob;
    if (mine.h) {
      auto sealing = avatar_seal(ctx, personal, *mine.h);
      auto sealed = co_await std::move(sealing);
      if (!sealed) {
        sync_log("avatar: " + sealed.error().message());
        // Leaving here skips the settling, so the record stays pending and the next pass tries
        // again; the false also keeps the team spaces out of this pass.
        co_return false;
      }
      blob = *sealed;
    }
    // An empty `own` has two meanings: without a hash it is a removal to publish, with a hash it
    // means the local photo could not be loaded. The check below separates them, as avatar_publish
    // would take the second for a removal too.
    const auto own = mine.h ? avatar_repo_call(account, [&](repo::Repo& repo) {
      return avatar::avatar_load_own_photo(repo, blob);
    })
                            : std::optional<avatar::AvatarRef>();
    if (mine.h && !own) {
      sync_log("avatar: local photo missing, not published");
    } else {
      auto publishing = avatar_publish(ctx, personal, own);
      auto published = co_await std::move(publishing);
      if (!published) {
        sync_log("avatar: " + published.error().message());
        co_return false;
      }
    }
    // Only the flag changes; hash and time stay those of the record that was read. This also runs
    // when the local photo was missing, so that record is not tried again in each pass.
    avatar::MyAvatar settled = mine;
    settled.pending = false;
    avatar_settle_mine(account, mine.at, settled);
    co_return true;
  }
  // Equal means no photo on either side or the same hash on both. A local hash with no published
  // reference is a difference too: the photo was removed elsewhere, and `taken` below then has no
  // hash.
  const bool same = (!cur && !mine.h) || (cur && mine.h && cur->h == *mine.h);
  if (same) co_return true;
  if (cur) {
    auto fetching = avatar_fetch(ctx, personal, *cur);
    auto fetched = co_await std::move(fetching);
    // A failed download is only logged; the published hash is taken over all the same.
    if (!fetched) sync_log("avatar: own large photo not downloaded: " + fetched.error().message());
  }
  avatar::MyAvatar taken;
  if (cur) taken.h = cur->h;
  taken.at = std::max<std::int64_t>(wall_ms(), 0);
  // A photo taken over is already in the personal space, so it must not be marked for publishing
  // again. Passing mine.at lets a photo the user set during the download win.
  taken.pending = false;
  avatar_settle_mine(account, mine.at, taken);
  co_return true;
}

// Step 4: one team space brought to the state of "avatar.mine".
Step<void> own_photo_in_team(SyncContext& ctx, const SpaceRow& space, const std::string& me,
                             const avatar::MyAvatar& mine) {
  ServerAccount& account = *ctx.account;
  const auto [cur, large_here] = avatar_repo_call(account, [&](repo::Repo& repo) {
    return std::pair{avatar::avatar_load_ref(repo, space.id, me),
                     mine.h ? avatar::avatar_large_first(repo, *mine.h) : false};
  });
  std::optional<avatar::AvatarBlob> blob;
  if (!mine.h) {
    // No photo on either side leaves nothing to do; with one still published, control falls
    // through to avatar_publish with an empty reference, which removes it.
    if (!cur) co_return SyncResult<void>{};
  } else {
    const bool with_blob = role::allows(space.role, "write") && large_here;
    bool seal;
    // With the hash already published, the one reason to go on is a missing blob part that this
    // device can add: it needs the write role and the large file. Otherwise the space is up to
    // date.
    if (cur && cur->h == *mine.h) {
      if (!with_blob || cur->blob) co_return SyncResult<void>{};
      seal = true;
    } else {
      seal = with_blob;
    }
    if (seal) {
      auto sealing = avatar_seal(ctx, space.id, *mine.h);
      auto sealed = co_await std::move(sealing);
      if (sealed) {
        // A refused role or a full quota stops only the large photo: the reference is still
        // published without a blob. After other errors the space is left untouched, so a later
        // pass finds the same difference and retries.
        blob = *sealed;
      } else if (!is_server_code(sealed.error(), "role_forbidden") && !is_server_code(sealed.error(), "quota_exceeded")) {
        sync_log("avatar in " + space.id + ": " + sealed.error().message());
        co_return SyncResult<void>{};
      }
    }
  }
  std::optional<avatar::AvatarRef> own;
  if (mine.h) {
    own = avatar_repo_call(account, [&](repo::Repo& repo) { return avatar::avatar_load_own_photo(repo, blob); });
    // Going on with an empty reference would publish a removal of a photo the user still has.
    if (!own) co_return SyncResult<void>{};
  }
  auto publishing = avatar_publish(ctx, space.id, own);
  auto published = co_await std::move(publishing);
  // The failure is logged and the step still succeeds, so one space does not hold up the next.
  if (!published) sync_log("avatar in " + space.id + ": " + published.error().message());
  co_return SyncResult<void>{};
}

}  // namespace

Step<void> avatar_step(SyncContext& ctx, const SpaceList& spaces) {
  ServerAccount& account = *ctx.account;
  const std::string me = account.user_id();
  const std::string personal = account.personal_space_id();
  bool has_personal = false;
  for (const SpaceRow& s : spaces) has_personal = has_personal || s.id == personal;

  // Without the personal space in the list the own photo is left alone, but the downloads below
  // still run.
  if (has_personal) {
    auto own_step = own_photo_in_personal(ctx, personal, me);
    const bool go_on = (co_await std::move(own_step)).value_or(false);
    // Read again because the step above may have replaced or settled the record. If it is still
    // pending, for instance through a photo set meanwhile, the teams wait until the personal space
    // has it.
    const auto mine = avatar_repo_call(account, [](repo::Repo& repo) { return avatar::avatar_load_mine(repo); });
    if (go_on && !mine.pending) {
      for (const SpaceRow& space : spaces) {
        if (space.id == personal || space.kind == "personal" || space.role == "guest") continue;
        auto team_step = own_photo_in_team(ctx, space, me, mine);
        (void)co_await std::move(team_step);
      }
    }
  }

  const auto candidates = avatar_repo_call(account, [&](repo::Repo& repo) {
    return avatar::avatar_fetch_candidates(repo, avatar::avatar_entries(repo), me);
  });
  bool fetched_any = false;
  for (const auto& [space, ref] : candidates) {
    auto fetching = avatar_fetch(ctx, space, ref);
    auto fetched = co_await std::move(fetching);
    if (!fetched)
      sync_log("avatar " + ref.h.substr(0, 8) + " of " + space + ": " + fetched.error().message());
    else
      fetched_any = fetched_any || *fetched;
  }
  // One notice covers the whole batch, raised after the last download instead of once per photo.
  if (fetched_any)
    log::warn_if_failed(kSyncTarget, "team notice not raised",
                        account.store().with_repo([](repo::Repo& repo) { repo.notify_change(repo::RepoChange::team()); }));
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
