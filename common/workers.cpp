/*
 * Pool threads and callers of help_until take items from the front of one queue under one mutex.
 * Items run with it released. A single condition variable announces new and finished items, so
 * waiters recheck their own condition.
 */
#include "common/workers.h"

#include <exception>
#include <system_error>

#include "common/panic.h"

namespace plumwick {

Workers::~Workers() {
  // Outlives the joins, so dropped items are destroyed outside the lock after the threads end.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  changed_.notify_all();
  for (std::jthread& t : threads_) t.join();
}

void Workers::post(std::function<void()> item) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(item));
    if (threads_.size() < most_) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        // No more threads to be had: those started and the waiting thread
        // do the work.
      }
    }
  }
  // Waking just one could pick a help_until caller whose condition already holds, leaving the item
  // waiting.
  changed_.notify_all();
}

void Workers::run(std::unique_lock<std::mutex>& lock, std::function<void()> item) {
  lock.unlock();
  try {
    item();
  } catch (...) {
    record_panic(std::current_exception());
  }
  item = nullptr;  // what it held goes outside the lock
  lock.lock();
  // With the lock retaken, a helper that found done() false and the queue empty is already
  // waiting.
  changed_.notify_all();
}

void Workers::serve() {
  std::unique_lock lock(mu_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::function<void()> item = std::move(queue_.front());
    queue_.pop_front();
    run(lock, std::move(item));
  }
}

void Workers::help_until(const std::function<bool()>& done) {
  std::unique_lock lock(mu_);
  while (!done()) {
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    std::function<void()> item = std::move(queue_.front());
    queue_.pop_front();
    run(lock, std::move(item));
  }
}

}  // namespace plumwick
