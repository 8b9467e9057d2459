#include <map>

#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/apply_changes.h"
#include "engine/sync/docs/change_checks.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/pass/context.h"
#include "engine/sync/pass/pass_record.h"
#include "engine/sync/pass/sync_account.h"
#include "engine/sync/pass/sync_log.h"
#include "engine/sync/spaces/account_keys.h"
#include "engine/sync/spaces/server_ids.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {

std::string change_name(const proto::ChangeDto& c) { return c.doc + "/" + c.actor + ":" + std::to_string(c.ctr); }

// The kinds of the page's documents held in this space (absent: unknown or
// held elsewhere).
std::map<std::string, std::string> kinds_of(repo::Repo& repo, const std::string& space,
                                            const std::vector<proto::ChangeDto>& changes) {
  std::map<std::string, std::string> out;
  for (const proto::ChangeDto& c : changes) {
    if (out.contains(c.doc) || !valid_server_id(c.doc)) continue;
    if (auto row = repo::sync_doc(repo, c.doc); row && row->space_id == space && !row->deleted) out[c.doc] = row->kind;
  }
  return out;
}

}  // namespace

Step<void> pull_changes(SyncContext& ctx, PassRecord& record, const std::string& space) {
  ServerAccount& account = *ctx.account;
  AccountKeys& keys = account_keys(ctx);
  const ChangeChecks checks = keys.checks();
  bool list_refreshed = false;
  bool keys_refreshed = false;
  while (true) {
    std::optional<SpaceRow> row;
    auto read = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      row = store::space_by_id(repo.db(), space);
      return {};
    });
    if (!read) co_return transport::fail(SyncError::internal(read.error().message));
    if (!row) co_return SyncResult<void>{};
    const std::string token = SyncAccount::token(account);
    auto call = transport::get_changes(*account.transport(), token, space, row->pulled_seq, kChangePage);
    auto page = co_await std::move(call);
    if (!page) co_return transport::fail(std::move(page).error());

    std::map<std::string, std::string> kinds;
    auto look = [&]() {
      return account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
        kinds = kinds_of(repo, space, page->changes);
        return {};
      });
    };
    if (auto r = look(); !r) co_return transport::fail(SyncError::internal(r.error().message));
    // A document registered after the list was read: read the list again
    // once, so its changes find their row and key.
    const bool unknown = std::any_of(page->changes.begin(), page->changes.end(),
                                     [&](const proto::ChangeDto& c) { return !kinds.contains(c.doc); });
    if (unknown && !list_refreshed) {
      list_refreshed = true;
      auto list_call = pull_doc_list(ctx, space);
      auto listed = co_await std::move(list_call);
      if (!listed) co_return transport::fail(std::move(listed).error());
      if (auto r = look(); !r) co_return transport::fail(SyncError::internal(r.error().message));
    }

    std::vector<RemoteChange> verified;
    std::optional<SyncError> wait;
    bool refresh_keys = false;
    std::int64_t through = page->has_more && !page->changes.empty() ? page->changes.back().seq.value_or(row->pulled_seq)
                                                                      : page->latest_seq;
    for (const proto::ChangeDto& c : page->changes) {
      if (!c.seq || *c.seq <= row->pulled_seq) continue;
      auto kind = kinds.find(c.doc);
      if (kind == kinds.end()) continue;  // not held here: skipped by the apply as well
      auto opened = open_pulled_change(checks, c);
      if (!opened && waits_for_key(opened.error()) && !keys_refreshed) {
        refresh_keys = true;
        break;
      }
      if (!opened && waits_for_key(opened.error())) {
        through = *c.seq - 1;
        wait = SyncError::key_unavailable(change_name(c) + ": " + opened.error().message);
        break;
      }
      if (!opened) {
        sync_log("change " + change_name(c) + " refused: " + opened.error().display());
        ++record.refused;
        continue;
      }
      // A guest holds no roster: what was shared with it is checked by the
      // server and by the key it was sealed with, as on the live path.
      const bool checked = row->kind == "team" && row->role != "guest";
      if (checked && !keys.may_write(space, c.doc, kind->second, opened->user)) {
        sync_log("change " + change_name(c) + " refused: its author may not write it");
        ++record.refused;
        continue;
      }
      verified.push_back(RemoteChange{c.doc, std::move(*opened)});
    }
    if (refresh_keys) {
      // A document key rotated after the list was read: its new record does
      // not move the document in the list. The whole list once more, then
      // the same page again (nothing of it applied yet).
      keys_refreshed = true;
      auto list_call = pull_doc_list(ctx, space, true);
      auto listed = co_await std::move(list_call);
      if (!listed) co_return transport::fail(std::move(listed).error());
      continue;
    }

    auto lock_call = ctx.apply_lock.lock();
    auto guard = co_await std::move(lock_call);
    AppliedPage done;
    auto applied = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      done = PW_TRY(apply_pulled_page(repo, space, verified, through));
      return {};
    });
    guard.release();
    if (!applied) co_return transport::fail(SyncError::internal(applied.error().message));
    record.pulled_changes += done.applied;
    if (wait) co_return transport::fail(std::move(*wait));
    if (!page->has_more || page->changes.empty()) break;
  }

  const std::string marker = "sync2.repull." + space;
  auto cleared = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    if (repo.kv_get(marker)) PW_TRY(repo.kv_set(marker, std::nullopt));
    return {};
  });
  if (!cleared) co_return transport::fail(SyncError::internal(cleared.error().message));
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
