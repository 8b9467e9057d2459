// When an account synchronises. `sync_loop` is the account's long-running
// task: it starts the outbox watcher (and the live session when the live
// flag is set), runs a first pass at once, then one pass whenever `wake` is
// signalled or the poll interval has passed. After a failed pass it pauses
// for the back-off (2 s, doubling up to the poll interval); a successful
// pass resets it. It ends after the pass that sees `stop` (a revoked
// device), or when the sync side is halted.
//
// Every pass is guarded the same way: the account's `pass_lock`, then one
// of the two process-wide pass permits, the status "syncing", the pass, and
// the status and log of its result: "idle" (and the last-sync time) on
// success, "offline", or "error" with the error's code and text; the code
// "device_revoked" marks the device revoked. A failed pass is logged as the
// warning "pass failed: {}".
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "engine/sync/base/async_lock.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync {

inline constexpr std::chrono::nanoseconds kPollInterval = std::chrono::seconds(300);
inline constexpr std::chrono::nanoseconds kFirstBackoff = std::chrono::seconds(2);

using PassFn = std::function<Step<void>(SyncContext&)>;

struct LoopOptions {
  std::chrono::nanoseconds poll = kPollInterval;
  std::chrono::nanoseconds first_backoff = kFirstBackoff;
  std::chrono::milliseconds outbox_period = std::chrono::milliseconds(700);
  PassFn pass;  // empty: `sync_pass`
};

// The process-wide pass gate: two permits.
AsyncSemaphore& pass_gate();

// The pause after the one of `backoff`: twice as long, at most `poll`.
std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff, std::chrono::nanoseconds poll);

// One guarded pass; its result, after its status and log were written.
Step<void> sync_once(SyncContext& ctx);
Step<void> guarded_pass(SyncContext& ctx, PassFn pass);

boost::asio::awaitable<void> sync_loop(std::shared_ptr<SyncContext> ctx, std::chrono::nanoseconds poll);
boost::asio::awaitable<void> sync_loop(std::shared_ptr<SyncContext> ctx, LoopOptions options);

// The status and log that follow from a pass's result.
void record_pass_result(SyncContext& ctx, const SyncResult<void>& result);

}  // namespace plumwick::sync
