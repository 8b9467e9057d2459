// The change-notice channel: repositories send their account id here after
// each new change notice; the events thread receives them (any number of
// senders, one receiver). The notices themselves wait in each repository
// until the events thread takes them, all of an account's at once, so an
// account waits here at most once: a sync that writes thousands of pages
// queues its id once and wakes the receiver once, not once a page.
// Deadlines are read on the channel's clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Waits until `deadline` (or the channel's close), then takes every id
  // waiting, in the order they first came. Sends meanwhile do not wake the
  // receiver.
  std::vector<std::string> gather_until(Clock::time_point deadline);
  // Wakes the receiver; later sends are dropped.
  void close();
  bool closed() const;

 private:
  std::shared_ptr<WaitClock> clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool receiving_ = false;  // the receiver waits for a first id
};

}  // namespace plumwick::desktop
