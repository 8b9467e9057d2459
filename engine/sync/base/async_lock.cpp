#include "engine/sync/base/async_lock.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plumwick::sync {

namespace asio = boost::asio;

namespace {

// One queued acquire: how to resume it with its permit. Empty once it has
// been served, or once its execution context ended and destroyed it.
struct Waiter {
  std::mutex mu;
  std::move_only_function<void(AsyncSemaphore::Permit)> resume;
};

}  // namespace

struct AsyncSemaphore::State {
  std::mutex mu;
  int free = 0;
  std::deque<std::shared_ptr<Waiter>> waiting;
};

namespace {

// The waiters parked by the tasks of one execution context. A semaphore may
// outlive the context (the pass gate is the process's), so when the context
// ends its waiters are taken out of reach, and their handlers are destroyed
// while the context can still take what they give back; a permit is never
// handed to a task that can no longer run, nor posted to a context that is
// gone.
class ParkedWaiters final : public asio::execution_context::service {
 public:
  inline static asio::execution_context::id id;

  explicit ParkedWaiters(asio::execution_context& owner) : asio::execution_context::service(owner) {}

  void add(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mu_);
    // The served ones are dropped now and then, so the list stays near the
    // number that wait.
    if (parked_.size() >= 2 * kept_) {
      std::erase_if(parked_, [](const std::weak_ptr<Waiter>& p) { return p.expired(); });
      kept_ = std::max<std::size_t>(parked_.size(), 16);
    }
    parked_.push_back(w);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Waiter>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(parked_);
    }
    for (const std::weak_ptr<Waiter>& parked : all) {
      std::shared_ptr<Waiter> w = parked.lock();
      if (!w) continue;
      std::move_only_function<void(AsyncSemaphore::Permit)> gone;
      {
        std::lock_guard lock(w->mu);
        gone = std::exchange(w->resume, nullptr);
      }
      // Destroyed outside the lock: the task's frame may give back locks
      // and permits it holds.
    }
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<Waiter>> parked_;
  std::size_t kept_ = 16;
};

// Queues the caller for a permit, or hands one over at once when one is
// free by now. The permit travels inside the posted resumption: if that
// never runs (its context ended first), destroying it gives the permit on.
struct Queue {
  std::shared_ptr<AsyncSemaphore::State> s;

  template <class Handler>
  void operator()(Handler&& handler) {
    auto ex = asio::get_associated_executor(handler);
    auto w = std::make_shared<Waiter>();
    w->resume = [h = std::forward<Handler>(handler), ex](AsyncSemaphore::Permit permit) mutable {
      asio::post(ex, [h = std::move(h), permit = std::move(permit)]() mutable { std::move(h)(std::move(permit)); });
    };
    {
      std::unique_lock lock(s->mu);
      if (s->free > 0) {
        --s->free;
        lock.unlock();
        std::exchange(w->resume, nullptr)(AsyncSemaphore::Permit(s));
        return;
      }
      s->waiting.push_back(w);
    }
    asio::use_service<ParkedWaiters>(asio::query(ex, asio::execution::context)).add(w);
  }
};

// Gives a released permit to the oldest waiter that can still take it, or
// back to the free ones.
void hand_over(const std::shared_ptr<AsyncSemaphore::State>& s) {
  while (true) {
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lock(s->mu);
      if (s->waiting.empty()) {
        ++s->free;
        return;
      }
      w = std::move(s->waiting.front());
      s->waiting.pop_front();
    }
    // Posted under the waiter's lock: its context cannot end in between.
    std::lock_guard lock(w->mu);
    if (!w->resume) continue;
    std::exchange(w->resume, nullptr)(AsyncSemaphore::Permit(s));
    return;
  }
}

}  // namespace

void AsyncSemaphore::Permit::release() {
  if (!s_) return;
  hand_over(std::exchange(s_, nullptr));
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
  if (Permit now = try_acquire(); now.held()) co_return now;
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void(Permit)>(Queue{s_}, asio::use_awaitable);
  Permit granted = co_await std::move(waiting);
  co_return granted;
}

}  // namespace plumwick::sync
