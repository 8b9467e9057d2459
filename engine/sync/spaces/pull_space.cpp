#include "engine/sync/spaces/pull_space.h"

#include <boost/asio/this_coro.hpp>

#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/outbox.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/page_ahead.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/docs/snapshot_requests.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/spaces/space_keys.h"
#include "engine/sync/spaces/team_steps.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {


// The local row and whether the space has member rows.
struct LocalSpace {
  std::optional<SpaceRow> row;
  bool has_members = false;
  bool repull = false;
};

Result<LocalSpace> read_local(ServerAccount& account, const std::string& space) {
  LocalSpace out;
  PW_TRY(account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    out.row = repo::rows::space_by_id(repo, space);
    out.has_members = !repo::rows::list_members(repo, space).empty();
    out.repull = repo.kv_get("sync2.repull." + space).has_value();
    return {};
  }));
  return out;
}

Step<void> refresh_roster(SyncContext& ctx, const SpaceRow& space) {
  ServerAccount& account = *ctx.account;
  auto local = read_local(account, space.id);
  if (!local) co_return transport::fail(transport::internal_error(local.error()));
  if (!local->row) co_return SyncResult<void>{};
  const std::int64_t n = !local->has_members && local->row->roster_n > 0 ? 0 : local->row->roster_n;
  std::string token = account.token();
  auto call = transport::get_roster(*account.transport(), token, space.id, n);
  auto roster = co_await std::move(call);
  if (!roster) co_return transport::fail(std::move(roster).error());
  // Nothing new: a roster verified in this run still holds. Otherwise the
  // whole roster is verified, so the write checks of the pull have it.
  const bool cached = account_keys(ctx).rosters().get(space.id).has_value();
  if (roster->entries.empty() && (cached || n == 0)) co_return SyncResult<void>{};
  if (n != 0) {
    token = account.token();
    auto full_call = transport::get_roster(*account.transport(), token, space.id, 0);
    auto full = co_await std::move(full_call);
    if (!full) co_return transport::fail(std::move(full).error());
    roster = std::move(full);
  }
  auto verify_call = verify_roster(ctx, space.id, roster->entries);
  auto epoch = co_await std::move(verify_call);
  if (!epoch) co_return transport::fail(std::move(epoch).error());
  if (account_keys(ctx).cache().latest_epoch(space.id).value_or(0) < *epoch) {
    auto keys_call = pull_space_keys(ctx, space.id);
    auto keys = co_await std::move(keys_call);
    if (!keys) co_return transport::fail(std::move(keys).error());
  }
  const std::int64_t latest = roster->latest;
  auto written = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    auto row = repo::rows::space_by_id(repo, space.id);
    if (!row) return {};
    row->roster_n = latest + 1;
    return repo::upsert_space(repo, *row);
  });
  if (!written) co_return transport::fail(transport::internal_error(written.error()));
  co_return SyncResult<void>{};
}

// Changes the server refused because this account could not write here go
// out again, sealed anew, once the roster verified here gives it a role that
// writes: once for each roster position that does, so that a server whose
// members disagree with the signed roster is not asked again at every pass.
Result<void> retry_refused_writes(SyncContext& ctx, const std::string& space) {
  ServerAccount& account = *ctx.account;
  const std::optional<team::Roster> roster = account_keys(ctx).rosters().get(space);
  if (!roster) return {};
  const std::optional<std::string> role = roster->role_of(account.user_id());
  const bool writes = role && role::allows(*role, "write");
  const std::string key = "sync2.rights_retry." + space;
  const std::string latest = std::to_string(roster->head);
  std::int64_t again = 0;
  PW_TRY(account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    const std::optional<std::string> tried_at = repo.kv_get(key);
    if (tried_at == latest) return {};
    if (writes) {
      again = PW_TRY(repo::rows::retry_refused_rights(repo, space));
      if (again > 0) repo.notify_change(repo::RepoChange::outbox());
    }
    return repo.kv_set(key, latest);
  }));
  if (again > 0)
    sync_log(std::to_string(again) + " refused changes of space " + space + " go out again: this account writes there as " +
             *role);
  return {};
}

}  // namespace

Step<void> pull_space(SyncContext& ctx, PassRecord& record, const SpaceRow& space) {
  if (space.role != "guest") {
    KeyCache& cache = account_keys(ctx).cache();
    if (!cache.space_key(space.id, space.epoch)) {
      auto call = pull_space_keys(ctx, space.id);
      auto keys = co_await std::move(call);
      if (!keys) co_return transport::fail(std::move(keys).error());
    }
    if (!cache.latest_epoch(space.id))
      co_return transport::fail(SyncError::key_unavailable("no key for space " + space.id));
    auto roster_call = refresh_roster(ctx, space);
    auto roster = co_await std::move(roster_call);
    if (!roster) co_return transport::fail(std::move(roster).error());
    auto sealing = seal_for_late_joiners(ctx, space.id);
    if (auto sealed = co_await std::move(sealing); !sealed) co_return transport::fail(std::move(sealed).error());
    if (auto again = retry_refused_writes(ctx, space.id); !again)
      co_return transport::fail(transport::internal_error(again.error()));
  } else {
    auto learn = learn_sharers(ctx, space.id);
    (void)co_await std::move(learn);
  }

  // A space never pulled: its first pages of changes are fetched while its
  // list and snapshots are read, and its snapshots while its list is written.
  const auto executor = co_await boost::asio::this_coro::executor;
  PageAhead ahead = first_changes_ahead(ctx, executor, space.id);
  SnapshotsAhead snapshots;
  SnapshotsAhead* snapshots_ahead = ahead.started() ? &snapshots : nullptr;

  // The share check reads a member's whole list; otherwise the list is read
  // from its cursor.
  auto check_call = check_doc_shares(ctx, space, snapshots_ahead);
  auto checked = co_await std::move(check_call);
  if (!checked) co_return transport::fail(std::move(checked).error());
  if (!*checked || space.role == "guest") {
    auto list_call = pull_doc_list(ctx, space.id, false, snapshots_ahead);
    auto listed = co_await std::move(list_call);
    if (!listed) co_return transport::fail(std::move(listed).error());
  }

  // The list brought the keys: the pages fetched meanwhile open while the
  // snapshots are read.
  ahead.open(kFirstPagesAhead);
  auto local = read_local(*ctx.account, space.id);
  if (!local) co_return transport::fail(transport::internal_error(local.error()));
  if (local->row && local->row->pulled_seq == 0 && !local->repull) {
    auto snap_call = pull_snapshots(ctx, record, space.id, &snapshots);
    auto snaps = co_await std::move(snap_call);
    if (!snaps) co_return transport::fail(std::move(snaps).error());
  }

  auto changes_call = pull_changes(ctx, record, space.id, &ahead);
  auto changes = co_await std::move(changes_call);
  if (!changes) co_return transport::fail(std::move(changes).error());
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
