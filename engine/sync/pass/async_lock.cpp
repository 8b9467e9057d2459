/*
 * Hands out a limited number of permits and suspends coroutines, not threads, while none is free.
 * acquire() tries the free count first and otherwise queues a callback that resumes it; release()
 * gives the permit to the oldest waiter, or raises the count when nobody waits. The mutex in the
 * shared State guards both the count and the queue.
 */
#include "engine/sync/pass/async_lock.h"

#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plumwick::sync {

namespace asio = boost::asio;

struct AsyncSemaphore::State {
  std::mutex mu;
  int free = 0;
  std::deque<std::move_only_function<void()>> waiting;
};

namespace async_lock_local {
namespace {

// Queues the caller for a permit, or hands one over at once when one is
// free by now.
struct Queue {
  std::shared_ptr<AsyncSemaphore::State> s;

  template <class Handler>
  void operator()(Handler&& handler) {
    auto ex = asio::get_associated_executor(handler);
    std::move_only_function<void()> resume = [h = std::forward<Handler>(handler), ex]() mutable {
      // Posting keeps the waiter's coroutine off the stack of whoever calls release().
      asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(); });
    };
    std::unique_lock lock(s->mu);
    if (s->free > 0) {
      --s->free;
      lock.unlock();
      resume();
      return;
    }
    s->waiting.push_back(std::move(resume));
  }
};

}  // namespace
}  // namespace async_lock_local
using namespace async_lock_local;

void AsyncSemaphore::Permit::release() {
  if (!s_) return;
  // Emptying s_ first makes a second release() do nothing.
  std::shared_ptr<State> s = std::move(s_);
  std::move_only_function<void()> next;
  {
    std::lock_guard lock(s->mu);
    if (s->waiting.empty()) {
      ++s->free;
      return;
    }
    // `free` stays as it is here, so try_acquire() cannot take the permit ahead of the waiter.
    next = std::move(s->waiting.front());
    s->waiting.pop_front();
  }
  next();  // the permit passes to the oldest waiter
}

AsyncSemaphore::AsyncSemaphore(int permits) : s_(std::make_shared<State>()) { s_->free = permits; }
AsyncSemaphore::~AsyncSemaphore() = default;

AsyncSemaphore::Permit AsyncSemaphore::try_acquire() {
  std::lock_guard lock(s_->mu);
  if (s_->free == 0) return Permit();
  --s_->free;
  return Permit(s_);
}

int AsyncSemaphore::available() const {
  std::lock_guard lock(s_->mu);
  return s_->free;
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  // Keeps the State alive across the suspension without touching `this` again.
  std::shared_ptr<State> s = s_;
  if (Permit now = try_acquire(); now.held()) co_return now;
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(Queue{s}, asio::use_awaitable);
  co_await std::move(waiting);
  // The count was already settled by Queue or release().
  co_return Permit(s);
}

}  // namespace plumwick::sync
