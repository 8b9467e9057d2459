/*
 * Senders append an id under the mutex unless it is already queued. The receiver takes ids out
 * singly, sleeping until one arrives, or as a batch once a deadline passes. Closing stops new ids
 * but leaves queued ones to be taken.
 */
#include "desktop/state/change_notices.h"

#include <algorithm>
#include <iterator>

namespace plumwick::desktop {

void ChangeNotices::send(std::string account_id) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (std::find(queue_.begin(), queue_.end(), account_id) != queue_.end()) return;
    queue_.push_back(std::move(account_id));
    wake = receiving_;
  }
  // Notified after the unlock, so the woken receiver does not run straight into a held mutex.
  if (wake) cv_.notify_one();
}

std::optional<std::string> ChangeNotices::receive() {
  std::unique_lock lock(mu_);
  receiving_ = true;
  cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  receiving_ = false;
  // Empty here means closed: ids queued before close() still go out first.
  if (queue_.empty()) return std::nullopt;
  std::string id = std::move(queue_.front());
  queue_.pop_front();
  return id;
}

std::vector<std::string> ChangeNotices::gather_until(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  clock_->wait_until(lock, cv_, deadline, [&] { return closed_; });
  std::vector<std::string> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

void ChangeNotices::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ChangeNotices::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace plumwick::desktop
