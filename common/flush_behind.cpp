#include "common/flush_behind.h"

#include <unistd.h>

#include <system_error>

namespace plumwick {

void FlushBehind::wrote(std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    written_ += bytes;
    if (written_ - flushed_ < step_) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to spare: the writer's final flush does all of it.
        stopping_ = true;
        return;
      }
    }
  }
  wake_.notify_one();
}

void FlushBehind::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t FlushBehind::flushed() const {
  std::lock_guard lock(mu_);
  return flushed_;
}

void FlushBehind::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || written_ - flushed_ >= step_; });
    if (stopping_) return;
    const std::uint64_t covered = written_;
    lock.unlock();
    // An error is left to the writer's own final flush, which sees it.
    (void)::fdatasync(fd_);
    lock.lock();
    flushed_ = covered;
  }
}

}  // namespace plumwick
