/*
 * Brings the locally kept directory records in line with the server: first the own user name, then
 * join requests, then the members of team spaces. Flags and times in the context's gate, shared
 * between passes, decide which of these run. Stored rows are copied out under the repository's
 * lock, the server is asked without it, and results are written in a second locked call. Interface
 * code learns of new data through a team change notice.
 */
#include "engine/sync/directory/directory_pass.h"

#include <algorithm>

#include "common/clock.h"
#include "common/log.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/directory/inbox.h"
#include "engine/sync/directory/join_requests.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/teams/usernames.h"
#include "engine/sync/teams/member_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::directory {

namespace {

void raise_team_notice(repo::Repo& repo) { repo.notify_change(repo::RepoChange::team()); }

// A name counts only if its claim verifies for this user id and signing key. Otherwise the record
// is kept without a name, which also clears one stored earlier.
void own_username(SyncContext& ctx, const proto::MeResponse& me) {
  ServerAccount& account = *ctx.account;
  const std::string user = account.user_id();
  plumwick::directory::Mine mine;
  if (me.username &&
      crypto::verify_username_claim(*me.username, user, account.user_keys().sign.public_b64(),
                                    [](std::string_view n) { return !team_ops::username::validate(n); }))
    mine.username = me.username->name;
  mine.next_change_at = me.username_next_change;
  mine.supported = true;
  auto kept = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    // Comparing first spares a write and a change notice in every pass where nothing is new.
    auto stored = plumwick::directory::me_state(repo);
    if (stored && stored->username == mine.username && stored->next_change_at == mine.next_change_at &&
        stored->supported == mine.supported)
      return {};
    PW_TRY(plumwick::directory::me_put(repo, mine));
    raise_team_notice(repo);
    return {};
  });
  if (!kept) sync_log("own user name not kept: " + kept.error().message);
}

// Asks for one space after another. A space whose call fails is logged and skipped, so the others
// are still refreshed.
Step<void> refresh_members(SyncContext& ctx) {
  ServerAccount& account = *ctx.account;
  std::vector<store::SpaceSyncRow> rows =
      account.store()
          .with_repo([&](repo::Repo& repo) { return repo::rows::space_sync_rows(repo); })
          .value_or(std::vector<store::SpaceSyncRow>{});
  for (const store::SpaceSyncRow& row : rows) {
    if (row.kind != "team" || row.role == "guest") continue;
    auto call = transport::members(*account.transport(), account.token(), row.id);
    auto answer = co_await std::move(call);
    if (!answer) {
      sync_log("members of " + row.id + ": " + answer.error().message());
      continue;
    }
    team::remember_members(ctx, *answer);
  }
  // Raised once for the whole round, after the last space, and also when no call brought anything.
  log::warn_if_failed(kSyncTarget, "team notice not raised", account.store().with_repo(raise_team_notice));
  co_return SyncResult<void>{};
}

}  // namespace

Step<void> sync_my_requests(SyncContext& ctx) {
  ServerAccount& account = *ctx.account;
  std::vector<proto::MyReq> stored =
      account.store()
          .with_repo([&](repo::Repo& repo) { return plumwick::directory::my_requests_get(repo); })
          .value_or(std::vector<proto::MyReq>{});
  // Only a pending request can still change here, so without one the server is not asked.
  if (std::ranges::none_of(stored, [](const proto::MyReq& r) { return r.state == "pending"; }))
    co_return SyncResult<void>{};
  auto call = transport::my_requests(*account.transport(), account.token());
  auto answer = co_await std::move(call);
  // The stored states stay as they are, and a request still pending is asked about again by a
  // later poll.
  if (!answer) co_return SyncResult<void>{};
  std::vector<proto::MyReq> next = stored;
  for (proto::MyReq& r : next) {
    // The server's invite_id is matched with the stored request_id. A request the server does not
    // list keeps its state.
    auto it = std::ranges::find_if(answer->requests, [&](const proto::MyJoinRequestDto& d) { return d.invite_id == r.request_id; });
    if (it != answer->requests.end()) r.state = it->state;
  }
  if (next == stored) co_return SyncResult<void>{};
  auto kept = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    PW_TRY(plumwick::directory::my_request_put(repo, next));
    raise_team_notice(repo);
    return {};
  });
  if (!kept) sync_log("own join requests not kept: " + kept.error().message);
  co_return SyncResult<void>{};
}

Step<void> sync_directory(SyncContext& ctx, const proto::MeResponse& me) {
  DirectoryGate& gate = ctx.directory;
  // This ends the whole pass, the user name and the members included, not just the join requests.
  if (gate.requests_unsupported.load()) co_return SyncResult<void>{};
  own_username(ctx, me);

  const std::int64_t now = wall_ms();
  // All three conditions must hold to skip the requests. With a live session and no wake, a poll
  // 100 s ago is recent enough, while one exactly 180 s ago is not.
  const bool quiet = !gate.directory_wake.load() && ctx.live_connected.load() &&
                     now - gate.requests_polled_at.load() < kRequestsQuietMs;
  if (!quiet) {
    // Cleared before the requests go out, so a wake that arrives while they run stays set for the
    // next pass.
    gate.directory_wake.exchange(false);
    gate.requests_polled_at.exchange(now);
    // The results of both calls are dropped on purpose: a failure in the administered spaces must
    // not keep the own requests or the members from being refreshed.
    auto admin = sync_space_requests(ctx);
    (void)co_await std::move(admin);
    auto own = sync_my_requests(ctx);
    (void)co_await std::move(own);
  }

  if (now - gate.members_polled_at.load() < kMembersEveryMs) co_return SyncResult<void>{};
  // Set before the calls, so a round that fails also waits the full 30 minutes.
  gate.members_polled_at.exchange(now);
  auto members = refresh_members(ctx);
  co_return co_await std::move(members);
}

}  // namespace plumwick::sync::directory

namespace plumwick::sync {

Step<void> directory_step(SyncContext& ctx, const proto::MeResponse& me) {
  auto pass = directory::sync_directory(ctx, me);
  co_return co_await std::move(pass);
}

}  // namespace plumwick::sync
