/*
 * Keeps a bounded stock of strings and frees it from a background thread once it has lain unused
 * for the idle time. Taking and keeping both move the time of last use, which the thread reads
 * again after each wait. One mutex guards the stock, that time and the stop flag.
 */
#include "engine/sync/blobs/idle_buffers.h"

#include <system_error>

namespace plumwick::sync {

IdleBuffers& IdleBuffers::process() {
  // Never destroyed: transfers may end on any thread while the process exits.
  static IdleBuffers* const buffers = new IdleBuffers(12, std::chrono::seconds(10));
  return *buffers;
}

IdleBuffers::~IdleBuffers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

std::optional<std::string> IdleBuffers::take() {
  std::lock_guard lock(mu_);
  if (kept_.empty()) return std::nullopt;
  std::string out = std::move(kept_.back());
  kept_.pop_back();
  last_used_ = std::chrono::steady_clock::now();
  return out;
}

void IdleBuffers::keep(std::vector<std::string> buffers) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (!sweeper_.joinable()) {
      try {
        sweeper_ = std::thread([this] { sweep(); });
      } catch (const std::system_error&) {
        return;  // nothing would free them: they go now
      }
    }
    for (std::string& b : buffers) {
      if (kept_.size() >= most_kept_) break;
      kept_.push_back(std::move(b));
    }
    last_used_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
  // What did not fit is freed here, outside the lock.
}

std::size_t IdleBuffers::size() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

void IdleBuffers::sweep() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (kept_.empty()) {
      wake_.wait(lock, [&] { return stopping_ || !kept_.empty(); });
      continue;
    }
    const auto due = last_used_ + idle_;
    if (std::chrono::steady_clock::now() < due) {
      // With 10 s idle, a keep at 0 s and a take at 7 s, the thread wakes at 10 s, finds the due
      // time is now 17 s and waits again.
      wake_.wait_until(lock, due);
      continue;
    }
    // Moved out under the lock but freed after it is released, so callers do not wait while the
    // memory goes.
    std::vector<std::string> gone = std::move(kept_);
    kept_.clear();
    lock.unlock();
    gone.clear();
    lock.lock();
  }
}

}  // namespace plumwick::sync
