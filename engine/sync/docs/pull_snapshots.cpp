#include <set>

#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/keys/change_checks.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

Step<void> pull_snapshots(SyncContext& ctx, PassRecord& record, const std::string& space) {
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
  // Batches still to ask for, the next last; one whose answer passes its
  // bound is asked again in halves.
  std::vector<std::vector<std::string>> batches;
  for (std::size_t from = wanted.size(); from > 0;) {
    const std::size_t start = from > kSnapshotBatch ? from - kSnapshotBatch : 0;
    batches.emplace_back(wanted.begin() + static_cast<std::ptrdiff_t>(start),
                         wanted.begin() + static_cast<std::ptrdiff_t>(from));
    from = start;
  }
  while (!batches.empty()) {
    std::vector<std::string> batch = std::move(batches.back());
    batches.pop_back();
    const std::set<std::string> asked(batch.begin(), batch.end());
    const std::string token = account.token();
    auto call = transport::get_snapshots(*account.transport(), token, space, batch, "compact");
    auto answer = co_await std::move(call);
    if (!answer && batch.size() > 1 && transport::answer_too_long(answer.error())) {
      const auto half = batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2);
      batches.emplace_back(half, batch.end());
      batches.emplace_back(batch.begin(), half);
      continue;
    }
    if (!answer) co_return transport::fail(std::move(answer).error());

    for (const proto::SnapshotDto& dto : answer->snapshots) {
      // Only a compact snapshot of a document asked for is installed.
      if (dto.kind != "compact" || !asked.contains(dto.doc)) continue;
      auto opened = open_pulled_snapshot(checks, dto);
      if (!opened) {
        sync_log("snapshot of " + dto.doc + " not installed: " + opened.error().display());
        if (!waits_for_key(opened.error())) ++record.refused;
        continue;
      }
      auto installed = account.store().with_repo([&](repo::Repo& repo) {
        return repo::apply_snapshot(repo, dto.doc, opened->snapshot, dto.covers_seq);
      });
      if (!installed) co_return transport::fail(SyncError::internal(installed.error().message));
      ++record.snapshots_installed;
    }
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
