#include "desktop/state/change_notices.h"

namespace plumwick::desktop {

void ChangeNotices::send(std::string account_id) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(account_id));
  }
  cv_.notify_one();
}

std::optional<std::string> ChangeNotices::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  std::string id = std::move(queue_.front());
  queue_.pop_front();
  return id;
}

std::optional<std::string> ChangeNotices::receive_until(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  clock_->wait_until(lock, cv_, deadline, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  std::string id = std::move(queue_.front());
  queue_.pop_front();
  return id;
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
