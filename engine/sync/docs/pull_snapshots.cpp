#include <algorithm>
#include <set>

#include "engine/database/all_or_nothing.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/task_window.h"
#include "engine/sync/keys/change_checks.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/docs/snapshot_requests.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {

// The threads that build the installed states.
constexpr unsigned kInstallThreads = 4;

}  // namespace

Step<void> pull_snapshots(SyncContext& ctx, PassRecord& record, const std::string& space, SnapshotsAhead* ahead) {
  ServerAccount& account = *ctx.account;
  std::vector<std::string> wanted;
  auto read = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    for (const repo::DocSyncRow& d : repo::sync_docs(repo, space))
      if (!d.has_state && !d.deleted) wanted.push_back(d.id);
    return {};
  });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));

  AccountKeys& keys = account_keys(ctx);
  const ChangeChecks checks = keys.checks();
  // An answer's snapshots installed together, in one transaction, their
  // states built on the repository's threads.
  const auto install = [&](std::vector<proto::SnapshotDto>& snapshots) -> SyncResult<void> {
    std::vector<repo::SnapshotInstall> installs;
    std::vector<std::string> docs;
    for (const proto::SnapshotDto& dto : snapshots) {
      auto opened = open_pulled_snapshot(checks, dto);
      if (!opened) {
        sync_log("snapshot of " + dto.doc + " not installed: " + opened.error().display());
        if (!waits_for_key(opened.error())) ++record.refused;
        continue;
      }
      docs.push_back(dto.doc);
      installs.push_back(repo::SnapshotInstall{dto.doc, std::move(opened->snapshot), dto.covers_seq});
    }
    auto installed = account.store().with_repo([&](repo::Repo& repo) {
      return db::ops::all_or_nothing(repo, docs, [&] { return repo::apply_snapshots(repo, installs, kInstallThreads); });
    });
    if (!installed) return transport::fail(SyncError::internal(installed.error().message));
    record.snapshots_installed += static_cast<std::int64_t>(installs.size());
    return {};
  };

  // A failed request, or an answer that does not install, ends the pull,
  // the answers before it installed (the next pass asks again for every
  // document still without a state). The requests made while the list was
  // written come first, in their order; of their answers, only the
  // documents still wanted now are installed.
  if (ahead && ahead->started()) {
    const std::set<std::string> still(wanted.begin(), wanted.end());
    std::set<std::string> asked;
    for (const std::vector<std::string>& batch : ahead->batches()) asked.insert(batch.begin(), batch.end());
    for (std::size_t i = 0; i < ahead->batches().size(); ++i) {
      auto taking = ahead->take(i);
      auto answer = co_await std::move(taking);
      if (!answer) co_return transport::fail(std::move(answer).error());
      std::erase_if(*answer, [&](const proto::SnapshotDto& dto) { return !still.contains(dto.doc); });
      if (auto installed = install(*answer); !installed) co_return transport::fail(std::move(installed).error());
    }
    std::erase_if(wanted, [&](const std::string& id) { return asked.contains(id); });
  }

  // The others, several requests under way at once.
  std::vector<std::vector<std::string>> batches = snapshot_batches(wanted);
  auto fetching = run_in_window<std::vector<proto::SnapshotDto>>(
      batches.size(), kSnapshotsInFlight,
      [&](std::uint64_t i) { return fetch_snapshots(account, space, std::move(batches[i])); },
      [&](std::uint64_t, std::vector<proto::SnapshotDto>& snapshots) { return install(snapshots); });
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return transport::fail(std::move(fetched).error());
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
