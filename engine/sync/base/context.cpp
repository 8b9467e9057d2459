/*
 * Builds the state an account's tasks share and ends those tasks, either by halting them locally
 * or by marking the device revoked.
 */
#include "engine/sync/base/context.h"

#include "engine/sync/base/macs_ahead.h"

namespace plumwick::sync {

SyncContext::SyncContext(std::shared_ptr<ServerAccount> a, bool live_flag, SyncStatus initial)
    : account(std::move(a)), status(std::move(initial)), live(live_flag), macs_ahead(std::make_shared<MacsAhead>()) {
  // Copied from the member, as the parameter `a` has already been moved from.
  team.account = account;
  directory.account = account;
  inbox.account = account;
}

SyncContext::~SyncContext() = default;

std::shared_ptr<LiveState> SyncContext::live_state() const {
  std::lock_guard lock(live_mu_);
  // Null once the session has released its state, because the context holds only a weak reference.
  return live_state_.lock();
}

void SyncContext::set_live_state(const std::shared_ptr<LiveState>& state) {
  std::lock_guard lock(live_mu_);
  live_state_ = state;
}

void SyncContext::halt() {
  // Set before the signals close, so a task woken by a closing signal already finds `ending()`
  // true.
  halted.store(true);
  wake.close();
  live_push_wake.close();
  presence_wake.close();
  pass_end_wake.close();
  open_pages_wake.close();
  halt_wake.close();
  status.close();
}

void mark_revoked(SyncContext& ctx) {
  // The status first: whoever sees the side stopping sees why.
  ctx.status.update([](SyncStatus& s) {
    s.state = "error";
    s.error_code = "device_revoked";
    s.error = "this device was revoked";
  });
  ctx.stop.exchange(true);
}

}  // namespace plumwick::sync
