#include "engine/sync/pass/outbox_watcher.h"

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/docs/sync_status.h"

namespace plumwick::sync {

namespace asio = boost::asio;

bool scheduler_needed(const std::vector<std::string>& pending_docs, const std::set<std::string>& live_docs) {
  if (live_docs.empty()) return !pending_docs.empty();
  for (const std::string& doc : pending_docs)
    if (!live_docs.contains(doc)) return true;
  return false;
}

namespace {

// The documents of the oldest pending rows; none when they cannot be read.
std::optional<std::vector<std::string>> pending_docs(ServerAccount& account) {
  auto batch =
      account.store().with_repo([&](repo::Repo& repo) { return repo::rows::pending_outbox(repo, kOutboxRowLimit); });
  if (!batch) return std::nullopt;
  std::vector<std::string> docs;
  docs.reserve(batch->rows.size());
  for (store::PendingRow& row : batch->rows) docs.push_back(std::move(row.doc_id));
  return docs;
}

}  // namespace

asio::awaitable<void> outbox_watch(std::shared_ptr<SyncContext> ctx, std::chrono::milliseconds period,
                                   std::shared_ptr<std::atomic<std::int64_t>> cycles) {
  std::int64_t last = -1;
  // A change of the count seen while the pass pushed: looked at once its
  // push has ended, whatever the count then. Rows the pass holds back leave
  // the count as it was and wake nothing, as before.
  bool owed = false;
  while (true) {
    auto sleeping = ctx->halt_wake.wait_for(period);
    co_await std::move(sleeping);
    if (ctx->ending()) co_return;

    const std::int64_t n = count_outbox(*ctx->account);
    const bool changed = n > 0 && n != last;
    const bool live = ctx->live && ctx->live_connected.load();
    if (changed && live) ctx->live_push_wake.notify();
    // While the pass pushes, the rows are its own: a pass woken for them
    // would find them sent.
    if (ctx->pass_pushing.load()) {
      owed = owed || changed;
    } else {
      if (n > 0 && (changed || owed)) {
        if (live) {
          const std::set<std::string> followed = ctx->live_docs.copy();
          std::optional<std::vector<std::string>> docs = pending_docs(*ctx->account);
          // Rows that cannot be read leave the work to the scheduler.
          if (!docs || scheduler_needed(*docs, followed)) ctx->wake.notify();
        } else {
          ctx->wake.notify();
        }
      }
      owed = false;
    }
    last = n;
    std::vector<proto::RefusedPage> refused = refused_pages(*ctx->account);
    ctx->status.update([&](SyncStatus& s) {
      s.pending = n;
      s.refused = std::move(refused);
    });
    if (cycles) ++*cycles;
  }
}

}  // namespace plumwick::sync
