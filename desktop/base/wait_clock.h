// The steady clock the background threads read and wait on: the system's
// in the product; a manual one in tests, whose time moves only when
// `advance` is called, so a test steps through delays and deadlines instead
// of sleeping through them.
//
// A wait on a manual clock looks at the clock again every millisecond of
// real time, so it ends soon after `advance` makes it due; a wait on the
// system clock waits for exactly the time left. Every member may be called
// from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace plumwick::desktop {

class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  static std::shared_ptr<WaitClock> system();
  // Starts at the system clock's present time.
  static std::shared_ptr<WaitClock> manual();

  time_point now() const;
  bool is_manual() const { return manual_; }
  // Moves a manual clock forward (nothing for the system clock).
  void advance(duration step);
  // How long to wait in real time before looking at the clock again, with
  // `left` to go.
  duration real_wait(duration left) const;

  // Waits on `cv` (its mutex held by `lock`) until `done()` holds or this
  // clock reaches `deadline`; gives `done()`.
  template <class Done>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline, Done done) {
    while (!done()) {
      const duration left = deadline - now();
      if (left <= duration::zero()) return false;
      cv.wait_for(lock, real_wait(left));
    }
    return true;
  }

 private:
  explicit WaitClock(bool manual);

  const bool manual_;
  std::atomic<std::int64_t> manual_ns_{0};  // the manual clock's time since the steady epoch
};

}  // namespace plumwick::desktop
