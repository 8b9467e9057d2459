// Threads that live for one run of work. Items posted run in the order
// posted, each on one of the threads; a thread that waits for a result
// helps with the items queued meanwhile instead of waiting idle
// (`help_until`). Threads are started as items come, up to the number
// given; when none can be started, the waiting thread does the work. An
// item that throws is recorded through the panic hook. The destructor drops
// the items not started and joins the threads, so an item may refer to
// what its poster keeps alive for longer than the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plumwick {

class Workers {
 public:
  explicit Workers(unsigned threads) : most_(threads) {}
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void post(std::function<void()> item);
  // Runs queued items on the calling thread until `done()` holds. `done` is
  // asked under the queue's lock, again after each item that ends, so an
  // item's result it reads must be published before the item returns.
  void help_until(const std::function<bool()>& done);

 private:
  void serve();
  // Runs `item` outside the lock, then tells the waiting threads it ended.
  void run(std::unique_lock<std::mutex>& lock, std::function<void()> item);

  const unsigned most_;
  std::mutex mu_;
  std::condition_variable changed_;  // an item queued or ended, or stopping
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
  bool stopping_ = false;
};

}  // namespace plumwick
