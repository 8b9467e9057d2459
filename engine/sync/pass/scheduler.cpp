/*
 * Drives an account's passes: sync_loop() waits for a wake-up or the poll interval, runs
 * guarded_pass(), and backs off after a failure. guarded_pass() takes the account's lock and a
 * process-wide permit, runs the pass and lets record_pass_result() turn the outcome into status
 * and log. Halting is checked around each wait and pass, since it can arrive during either.
 */
#include "engine/sync/pass/scheduler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/clock.h"
#include "common/log.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/kv.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/live/live_entry.h"
#include "engine/sync/pass/outbox_watcher.h"
#include "engine/sync/pass/pass.h"
#include "engine/sync/docs/sync_status.h"
#include "engine/sync/base/sync_log.h"

namespace plumwick::sync {

namespace asio = boost::asio;

namespace {

// One clock reading serves both the table and the status, so they agree when the write succeeds.
// The stored value is what SyncRunner reads when it next opens the account.
void record_success(SyncContext& ctx) {
  const std::int64_t now = wall_ms();
  auto written = ctx.account->store().with_repo(
      [&](repo::Repo& repo) { return repo::rows::sync_kv_put(repo, "last_sync_at", std::to_string(now)); });
  (void)written;  // the table keeps the older value; the status has the new one
  ctx.status.update([&](SyncStatus& s) { s.last_sync_at = now; });
  set_status(ctx, "idle");
}

}  // namespace

AsyncSemaphore& pass_gate() {
  // Built on the first call and shared by every account in the process, so a third simultaneous
  // pass waits here.
  static AsyncSemaphore gate(2);
  return gate;
}

std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff, std::chrono::nanoseconds poll) {
  // Comparing with half of `poll` before doubling keeps the result within `poll`. With 2 s and a
  // poll of 300 s the pauses run 2, 4, 8 and so on to 128 and 256, then 300.
  return backoff >= poll / 2 ? poll : backoff * 2;
}

void record_pass_result(SyncContext& ctx, const SyncResult<void>& result) {
  if (result) {
    record_success(ctx);
    return;
  }
  const SyncError& e = result.error();
  switch (e.kind()) {
    case SyncError::Kind::offline:
      set_status(ctx, "offline");
      break;
    case SyncError::Kind::server:
      if (e.code() == "device_revoked")
        mark_revoked(ctx);
      else
        set_status(ctx, "error", e.code(), e.detail());
      break;
    case SyncError::Kind::integrity:
    case SyncError::Kind::key_unavailable:
    case SyncError::Kind::internal:
      set_status(ctx, "error", e.code(), e.message());
      break;
  }
  PW_LOG_WARN(kSchedulerTarget, "pass failed: {}", e.message());
}

Step<void> guarded_pass(SyncContext& ctx, PassFn pass) {
  // The account's lock comes first, so a pass queued behind another of the same account does not
  // occupy a permit that other accounts could use.
  auto locking = ctx.pass_lock.lock();
  AsyncMutex::Guard held = co_await std::move(locking);
  auto admitting = pass_gate().acquire();
  AsyncSemaphore::Permit permit = co_await std::move(admitting);
  set_status(ctx, "syncing");
  auto running = pass ? pass(ctx) : sync_pass(ctx);
  SyncResult<void> result = co_await std::move(running);
  // Written while both are still held, so the next pass of this account cannot set "syncing"
  // before this result is recorded.
  record_pass_result(ctx, result);
  permit.release();  // the permit goes back before the pass lock
  held.release();
  co_return result;
}

Step<void> sync_once(SyncContext& ctx) { return guarded_pass(ctx, PassFn()); }

asio::awaitable<void> sync_loop(std::shared_ptr<SyncContext> ctx, std::chrono::nanoseconds poll) {
  LoopOptions options;
  options.poll = poll;
  return sync_loop(std::move(ctx), std::move(options));
}

asio::awaitable<void> sync_loop(std::shared_ptr<SyncContext> ctx, LoopOptions options) {
  auto executor = co_await asio::this_coro::executor;
  if (ctx->live) start_live_session(executor, ctx);
  asio::co_spawn(executor, outbox_watch(ctx, options.outbox_period), asio::detached);

  std::chrono::nanoseconds backoff = options.first_backoff;
  ctx->wake.notify();
  while (!ctx->halted.load()) {
    // A deadline beyond any clock waits for the signal alone.
    auto waiting = options.poll > std::chrono::hours(24 * 365 * 100) ? ctx->wake.wait()
                                                                      : ctx->wake.wait_for(options.poll);
    if (co_await std::move(waiting) == Woken::closed) break;
    if (ctx->halted.load()) break;

    auto passing = guarded_pass(*ctx, options.pass);
    SyncResult<void> result = co_await std::move(passing);
    // Comes before the back-off, so a pass that got the device revoked ends the loop without a
    // pause.
    if (ctx->ending()) break;
    if (result) {
      backoff = options.first_backoff;
      continue;
    }
    // Waits on the halt signal, not on `wake`: new outbox rows do not shorten the back-off.
    auto pausing = ctx->halt_wake.wait_for(backoff);
    co_await std::move(pausing);
    backoff = next_backoff(backoff, options.poll);
  }
}

}  // namespace plumwick::sync
