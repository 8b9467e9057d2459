#include <algorithm>
#include <set>

#include "engine/database/all_or_nothing.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/task_window.h"
#include "engine/sync/keys/change_checks.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {

// Snapshot requests under way at once. Each answer is installed in the
// order the requests were made.
constexpr std::size_t kSnapshotsInFlight = 4;
// The threads that build the installed states.
constexpr unsigned kInstallThreads = 4;

// The compact snapshots of `batch`, those of documents not asked for left
// out; a request whose answer passes its bound is asked again in halves.
Step<std::vector<proto::SnapshotDto>> fetch_snapshots(ServerAccount& account, const std::string& space,
                                                      std::vector<std::string> batch) {
  std::vector<proto::SnapshotDto> out;
  // The parts still to ask for, the next last.
  std::vector<std::vector<std::string>> parts;
  parts.push_back(std::move(batch));
  while (!parts.empty()) {
    std::vector<std::string> part = std::move(parts.back());
    parts.pop_back();
    const std::set<std::string> asked(part.begin(), part.end());
    const std::string token = account.token();
    auto call = transport::get_snapshots(*account.transport(), token, space, part, "compact");
    auto answer = co_await std::move(call);
    if (!answer && part.size() > 1 && transport::answer_too_long(answer.error())) {
      const auto half = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
      parts.emplace_back(half, part.end());
      parts.emplace_back(part.begin(), half);
      continue;
    }
    if (!answer) co_return transport::fail(std::move(answer).error());
    // Only a compact snapshot of a document asked for is installed.
    for (proto::SnapshotDto& dto : answer->snapshots)
      if (dto.kind == "compact" && asked.contains(dto.doc)) out.push_back(std::move(dto));
  }
  co_return out;
}

}  // namespace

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
  std::vector<std::vector<std::string>> batches;
  for (std::size_t from = 0; from < wanted.size(); from += kSnapshotBatch) {
    const std::size_t to = std::min(wanted.size(), from + kSnapshotBatch);
    batches.emplace_back(wanted.begin() + static_cast<std::ptrdiff_t>(from),
                         wanted.begin() + static_cast<std::ptrdiff_t>(to));
  }
  // Several requests under way at once; a failed one, or an answer that
  // does not install, ends the pull, the answers before it installed (the
  // next pass asks again for every document still without a state).
  auto fetching = run_in_window<std::vector<proto::SnapshotDto>>(
      batches.size(), kSnapshotsInFlight,
      [&](std::uint64_t i) { return fetch_snapshots(account, space, std::move(batches[i])); },
      [&](std::uint64_t, std::vector<proto::SnapshotDto>& snapshots) -> SyncResult<void> {
        // The answer's snapshots installed together, in one transaction,
        // their states built on the repository's threads.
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
      });
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return transport::fail(std::move(fetched).error());
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
