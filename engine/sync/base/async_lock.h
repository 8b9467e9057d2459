// Asynchronous locks of one account's tasks: a task that waits yields and
// is resumed in order of arrival. `AsyncSemaphore` has a fixed number of
// permits; `AsyncMutex` is one with a single permit. The permit or guard
// gives itself back when it goes away. A waiter whose execution context ends
// leaves the queue, and a permit handed to a task that never runs again is
// given on.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace plumwick::sync {

class AsyncSemaphore {
 public:
  struct State;

  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Permit(Permit&& o) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Permit() { release(); }
    bool held() const { return s_ != nullptr; }
    void release();

   private:
    std::shared_ptr<State> s_;
  };

  explicit AsyncSemaphore(int permits);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits for a permit. Build the awaitable in its own statement.
  boost::asio::awaitable<Permit> acquire();
  // A permit when one is free at once.
  Permit try_acquire();
  int available() const;

 private:
  std::shared_ptr<State> s_;
};

class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;
  AsyncMutex() : sem_(1) {}
  boost::asio::awaitable<Guard> lock() { return sem_.acquire(); }
  Guard try_lock() { return sem_.try_acquire(); }
  bool locked() const { return sem_.available() == 0; }

 private:
  AsyncSemaphore sem_;
};

}  // namespace plumwick::sync
