// The team code's steps of the pass (see team_steps.h).
#include "engine/sync/spaces/team_steps.h"

#include "common/clock.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/shares.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/teams/content_wait.h"
#include "engine/sync/teams/doc_move.h"
#include "engine/sync/teams/invite_list.h"
#include "engine/sync/teams/late_joiners.h"
#include "engine/sync/teams/member_keys.h"
#include "engine/sync/teams/shared_docs.h"
#include "engine/sync/teams/user_keys.h"
#include "engine/sync/teams/verify_roster.h"

namespace plumwick::sync {

// The team code does this in one call with no waiting; its rows go back to the caller unchanged.
Step<std::vector<SpaceRow>> sync_shared_docs(SyncContext& ctx, const proto::MeResponse& me) {
  co_return team::apply_shared_with_me(ctx.team, me);
}

Step<void> refresh_invitations(SyncContext& ctx, const SpaceRow& space) { return team::refresh_invites(ctx, space); }

// Reports success whatever the call does, so a notice can't fail the pass.
Step<void> announce_new_shares(SyncContext& ctx, const std::set<std::string>& shared_before) {
  team::announce_new_shares(ctx.team, shared_before);
  co_return SyncResult<void>{};
}

// Works from the rows already stored here, then fetches one user at a time. It is best effort: an
// unreadable store counts as no sharers and a failed fetch is dropped, so the step succeeds either
// way.
Step<void> learn_sharers(SyncContext& ctx, const std::string& space) {
  // The names are copied out before the first co_await, so the repo isn't held during the fetches.
  std::set<std::string> sharers = ctx.account->store()
                                      .with_repo([&](repo::Repo& repo) {
                                        std::set<std::string> users;
                                        for (const store::SharedDocRow& row : repo::rows::list_shared_docs(repo))
                                          if (row.space_id == space && row.added_by) users.insert(*row.added_by);
                                        return users;
                                      })
                                      .value_or(std::set<std::string>{});
  // The set drops repeats and this drops the account itself: rows added by u1, u2 and u1, with u2
  // signed in, leave one fetch, for u1.
  sharers.erase(ctx.account->user_id());
  for (const std::string& user : sharers) {
    auto fetch = team::fetch_user_keys(ctx, user);
    (void)co_await std::move(fetch);
  }
  co_return SyncResult<void>{};
}

Step<bool> check_doc_shares(SyncContext& ctx, const SpaceRow& space, SnapshotsAhead* snapshots) {
  // The kind is tested first, so other spaces never enter checked_shares. The id goes in before
  // the work starts: a check that fails below still counts as this pass's one.
  if (space.kind != "team" || !ctx.team.checked_shares.insert(space.id)) co_return false;
  // The outcome is dropped: the list is still read when the members' keys could not be learned.
  auto members = team::learn_members(ctx, space.id);
  (void)co_await std::move(members);
  // A guest skips the list read but still gets true, as the check did run.
  if (space.role != "guest") {
    auto list = pull_doc_list(ctx, space.id, true, snapshots);
    if (auto listed = co_await std::move(list); !listed) co_return transport::fail(std::move(listed).error());
  }
  co_return true;
}

Step<bool> move_waits_for_content(SyncContext& ctx, const store::MovedDoc& move, const std::string& kind) {
  if (kind != "page") co_return false;
  // Three outcomes: an error when the store can't be read, empty when no attachment matters, else
  // a record whose waits flag decides.
  auto waiting = ctx.account->store().with_repo(
      [&](repo::Repo& repo) { return team::content_wait(repo, move, wall_ms()); });
  if (!waiting) co_return transport::fail(transport::internal_error(waiting.error()));
  if (!*waiting) co_return false;
  const std::string what = "move of " + move.doc_id + " to " + move.to_space;
  if ((*waiting)->waits) {
    sync_log(what + " waits: the content of attachment " + (*waiting)->attachment + " is not uploaded yet");
    co_return true;
  }
  // Past the time limit the move goes ahead, so a lost upload can't hold it forever.
  sync_log(what + " goes without the content of attachment " + (*waiting)->attachment + ", not uploaded within a day");
  co_return false;
}

Step<void> move_doc_on_server(SyncContext& ctx, const store::MovedDoc& move, const std::string& kind) {
  return team::push_doc_move(ctx, move, kind);
}

Step<std::int64_t> verify_roster(SyncContext& ctx, const std::string& space,
                                 const std::vector<proto::RosterEntryDto>& entries) {
  // The team prefix is needed: without it the name finds this very function, which would call
  // itself.
  auto call = team::verify_roster(ctx, space, entries);
  auto roster = co_await std::move(call);
  if (!roster) co_return transport::fail(std::move(roster).error());
  co_return roster->epoch;
}

Step<bool> seal_for_late_joiners(SyncContext& ctx, const std::string& space) {
  return team::seal_for_late_joiners(ctx, space);
}

}  // namespace plumwick::sync
