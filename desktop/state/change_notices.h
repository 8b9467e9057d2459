// The change-notice channel: repositories send their account id here after
// each new change notice; the events thread receives them (unbounded, any
// number of senders, one receiver). The notices themselves wait in each
// repository until the events thread takes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace plumwick::desktop {

class ChangeNotices {
 public:
  using Clock = std::chrono::steady_clock;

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
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

}  // namespace plumwick::desktop
