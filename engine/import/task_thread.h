// One thread that runs the tasks given to it, one after another in the order
// given, for as long as its owner keeps it: an import's batch writes, and the
// freeing of what they leave. Kept for the whole import rather than a thread
// a task, so that what a task allocates and what the next one frees come
// from the same heap of the allocator, which no other thread then contends
// for; a thread a task would take whichever heap another thread let go.
// Internal to the import.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace plumwick::imports {

class TaskThread {
 public:
  TaskThread() = default;
  // Runs the tasks still waiting, then ends the thread.
  ~TaskThread() {
    {
      const std::lock_guard hold(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // `task` queued after those given before; its result (or exception)
  // through the future. None when no thread can be had: the caller runs it.
  template <class R>
  std::optional<std::future<R>> post(std::function<R()> task) {
    std::packaged_task<R()> run(std::move(task));
    std::future<R> done = run.get_future();
    {
      const std::lock_guard hold(mu_);
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
          return std::nullopt;
        }
      }
      queue_.emplace_back([run = std::make_shared<std::packaged_task<R()>>(std::move(run))] { (*run)(); });
    }
    changed_.notify_one();
    return done;
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      std::function<void()> next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next();  // a packaged task: what it throws goes to its future
      next = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace plumwick::imports
