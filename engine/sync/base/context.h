// The sync context of one account: what the scheduler, the sync pass, the
// outbox watcher and the live session share while they run side by side.
// Built once per account (`SyncRunner::new_context`) and held by
// reference count by each task.
//
// Wake-up signals keep one signal given while nobody waits. Three
// asynchronous locks separate the pass (`pass_lock`), the apply of incoming
// changes (`apply_lock`) and the push of local changes (`push_lock`). When
// more than one is needed they are taken pass, then push, then apply (the
// live push raises the applied sequence while it holds the push); nothing
// waits for `push_lock` while it holds `apply_lock`. The repository's own mutex
// is taken for single repository calls and never across a server request.
// Flags and gate times are atomics; every set and table has its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/sync/base/async_lock.h"
#include "engine/sync/base/status.h"
#include "engine/sync/base/wake_signal.h"

namespace plumwick::account {
class SyncAccount;
}

namespace plumwick::sync {

class AccountKeys;  // keys/account_keys.h
class LiveState;    // live/live_state.h
class MacsAhead;    // base/macs_ahead.h

// Who the account is on its server and how to reach it: credentials under
// their lock, transport, keys, the workspace and the team-event channel.
using ServerAccount = account::SyncAccount;

// A set of ids behind its own mutex.
class GuardedIds {
 public:
  std::set<std::string> copy() const {
    std::lock_guard lock(mu_);
    return ids_;
  }
  void replace(std::set<std::string> ids) {
    std::lock_guard lock(mu_);
    ids_ = std::move(ids);
  }
  // True when the id was not there before.
  bool insert(const std::string& id) {
    std::lock_guard lock(mu_);
    return ids_.insert(id).second;
  }
  bool contains(const std::string& id) const {
    std::lock_guard lock(mu_);
    return ids_.contains(id);
  }
  void clear() {
    std::lock_guard lock(mu_);
    ids_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> ids_;
};

// What the team operations are given: the account and their tables.
struct TeamContext {
  std::shared_ptr<ServerAccount> account;
  // Spaces whose document shares were checked in the current pass; the
  // pass empties it at its start.
  GuardedIds checked_shares;
};

// When the directory step last refreshed, and whether it must.
struct DirectoryGate {
  std::shared_ptr<ServerAccount> account;
  std::atomic<std::int64_t> requests_polled_at{0};  // Unix ms
  std::atomic<std::int64_t> members_polled_at{0};   // Unix ms
  std::atomic<bool> directory_wake{true};
  std::atomic<bool> requests_unsupported{false};
};

// When the inbox was last polled, and whether it must be.
struct InboxGate {
  std::shared_ptr<ServerAccount> account;
  std::atomic<std::int64_t> inbox_polled_at{0};  // Unix ms
  std::atomic<bool> inbox_wake{true};
};

// The largest attachment the pass downloads by itself.
inline constexpr std::int64_t kAutoDownloadLimit = 20'971'520;

struct SyncContext {
  SyncContext(std::shared_ptr<ServerAccount> account, bool live, SyncStatus initial);
  ~SyncContext();
  SyncContext(const SyncContext&) = delete;
  SyncContext& operator=(const SyncContext&) = delete;

  // The scheduler's wake-up: sync now, waiting outbox rows, live events.
  WakeSignal wake;
  DirectoryGate directory;
  // The live push: the outbox watcher, a new `live_docs`, the pass's end.
  WakeSignal live_push_wake;
  // The live session's presence sender.
  WakeSignal presence_wake;
  // The end of a successful pass, and the live connection coming up.
  WakeSignal pass_end_wake;
  // A page was opened or closed on this device (the live session's
  // subscriptions follow the open pages).
  WakeSignal open_pages_wake;
  // Documents the live session follows; replaced as a whole.
  GuardedIds live_docs;
  // Documents whose live push was answered "key_epoch_stale"; emptied at
  // the end of each pass that reaches its end.
  GuardedIds live_held_back;
  std::atomic<bool> live_connected{false};
  // The pass's outbox push is under way: it sends every row it can before
  // it ends, so the outbox watcher leaves those rows to it.
  std::atomic<bool> pass_pushing{false};

  AsyncMutex pass_lock;
  AsyncMutex apply_lock;
  AsyncMutex push_lock;

  TeamContext team;
  InboxGate inbox;
  const std::shared_ptr<ServerAccount> account;
  StatusCell status;
  // The device was revoked: set once, never cleared.
  std::atomic<bool> stop{false};
  // The shell stopped this sync side: the tasks end at their next look.
  std::atomic<bool> halted{false};
  // Never signalled; closed by `halt`, which ends the scheduler's pauses
  // and the outbox watcher's sleeps at once.
  WakeSignal halt_wake;
  // The "realtime" setting when the context was built.
  const bool live;
  const std::int64_t auto_download_limit = kAutoDownloadLimit;
  // The space and document keys and the device certificates of the
  // account, opened at their first use (keys/account_keys.h).
  std::mutex keys_mu;
  std::shared_ptr<AccountKeys> keys;
  // Blob MACs of attachments worked out while they were stored.
  const std::shared_ptr<MacsAhead> macs_ahead;

  // The live side of the account while its session runs (it holds the
  // context; the context only looks at it).
  std::shared_ptr<LiveState> live_state() const;
  void set_live_state(const std::shared_ptr<LiveState>& state);

  // Whether the account's tasks should end (revoked or halted).
  bool ending() const { return stop.load() || halted.load(); }
  // Halts the tasks: every wait ends at once.
  void halt();

 private:
  mutable std::mutex live_mu_;
  std::weak_ptr<LiveState> live_state_;
};

// The server revoked this device: the tasks end and the status says so.
void mark_revoked(SyncContext& ctx);

}  // namespace plumwick::sync
