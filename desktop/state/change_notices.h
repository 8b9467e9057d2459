// The change-notice channel: repositories send their account id here after
// each new change notice; the events thread receives them (unbounded, any
// number of senders, one receiver). The notices themselves wait in each
// repository until the events thread takes them. Deadlines are read on the
// channel's clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/base/wait_clock.h"

namespace plumwick::desktop {

class ChangeNotices {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChangeNotices(std::shared_ptr<WaitClock> clock = WaitClock::system()) : clock_(std::move(clock)) {}
  const WaitClock& clock() const { return *clock_; }

  // Ignored once the channel is closed.
  void send(std::string account_id);
  // Waits for the next id; none once the channel is closed and drained.
  std::optional<std::string> receive();
  // Waits until `deadline` at most; none when nothing came in time or the
  // channel is closed and drained.
  std::optional<std::string> receive_until(Clock::time_point deadline);
  // Wakes the receiver; later sends are dropped.
  void close();
  bool closed() const;

 private:
  std::shared_ptr<WaitClock> clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

}  // namespace plumwick::desktop
