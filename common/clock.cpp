#include "common/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace plumwick {

namespace {

std::mutex& clock_mu() {
  static std::mutex mu;
  return mu;
}

// Empty: the system's clock.
std::function<std::int64_t()>& set_clock() {
  static std::function<std::int64_t()> clock;
  return clock;
}

// Whether a test clock is set, read without the lock: outside tests the
// wall clock costs one load beside the system's clock.
std::atomic<bool>& clock_set() {
  static std::atomic<bool> set{false};
  return set;
}

std::int64_t system_ms() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::int64_t wall_ms() {
  if (!clock_set().load(std::memory_order_acquire)) return system_ms();
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lock(clock_mu());
    clock = set_clock();
  }
  return clock ? std::max<std::int64_t>(0, clock()) : system_ms();
}

ScopedWallClock::ScopedWallClock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(clock_mu());
  before_ = std::exchange(set_clock(), std::move(clock));
  clock_set().store(bool(set_clock()), std::memory_order_release);
}

ScopedWallClock::~ScopedWallClock() {
  std::lock_guard lock(clock_mu());
  set_clock() = std::move(before_);
  clock_set().store(bool(set_clock()), std::memory_order_release);
}

}  // namespace plumwick
