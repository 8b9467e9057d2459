/*
 * Brings a space's document list from the server into the local repository, and separately purges
 * gone documents there. The pull reads the space's row, awaits the server's answer with no
 * repository call open, then re-enters the repository to apply it. Snapshot requests can be
 * started along the way; pull_snapshots later collects their answers through the same
 * SnapshotsAhead.
 */
#include <boost/asio/this_coro.hpp>

#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/doc_list.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/docs/snapshot_requests.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/teams/shared_docs.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

Step<void> pull_doc_list(SyncContext& ctx, const std::string& space, bool from_start, SnapshotsAhead* snapshots) {
  ServerAccount& account = *ctx.account;
  std::optional<SpaceRow> row;
  auto read = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    row = repo::rows::space_by_id(repo, space);
    return {};
  });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  // A space with no local row counts as success, and no request is sent.
  if (!row) co_return SyncResult<void>{};
  const std::string token = account.token();
  // With docs_seq at 40, a normal pull asks from 40; from_start asks from 0, whatever the row
  // holds.
  auto call = transport::list_docs(*account.transport(), token, space, from_start ? 0 : row->docs_seq);
  auto list = co_await std::move(call);
  if (!list) co_return transport::fail(std::move(list).error());

  // A null pointer means no early requests, and an object already started is not started again.
  const bool ask_snapshots = snapshots && !snapshots->started();
  // Fetched here because the lambda below is not a coroutine and cannot co_await.
  const auto executor = co_await boost::asio::this_coro::executor;
  AccountKeys& keys = account_keys(ctx);
  DocListCounts counts;
  auto applied = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    // The row again: the list is recorded against the space as it is now.
    auto now = repo::rows::space_by_id(repo, space);
    // The row may have vanished during the request: then only the shares are kept, using the row
    // read earlier, and counts stays empty.
    if (!now) {
      team::keep_doc_list_shares(repo, *row, list->docs);
      return {};
    }
    // Must precede apply_doc_list, so that the documents to ask for are chosen against the
    // repository before this list changes it.
    if (ask_snapshots)
      *snapshots = SnapshotsAhead::start(executor, ctx.account, space,
                                         snapshot_batches(snapshot_docs_after(repo, space, *list)));
    // The documents' shares and key versions are kept with the list, in
    // its transaction when it has one.
    counts = PW_TRY(apply_doc_list(repo, keys.cache(), account.user_keys(), *now, *list,
                                   [&](repo::Repo& r) { team::keep_doc_list_shares(r, *row, list->docs); }));
    return {};
  });
  for (const std::string& line : counts.log) sync_log(line);
  if (!applied) co_return transport::fail(SyncError::internal(applied.error().message));
  co_return SyncResult<void>{};
}

// Works on the repository alone: it awaits nothing, and a failed purge ends the step with an
// internal error.
Step<void> gone_docs_step(SyncContext& ctx, PassRecord&) {
  DocListCounts counts;
  auto purged = ctx.account->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    counts = PW_TRY(purge_gone_docs(repo));
    return {};
  });
  for (const std::string& line : counts.log) sync_log(line);
  if (!purged) co_return transport::fail(SyncError::internal(purged.error().message));
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
