/*
 * Parks coroutines in a shared queue until a signal, a time limit or a close resumes them. Both
 * waits go through Park, which either uses up a kept signal or queues a waiter; notify, close and
 * the timer then take waiters out under the mutex and resume them after unlocking. Whoever takes a
 * waiter out is the one to resume it, so it resumes once. A timed wait shares ownership of the
 * state, which can therefore outlive the WakeSignal.
 */
#include "engine/sync/base/wake_signal.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plumwick::sync {

namespace asio = boost::asio;

namespace {

// One parked wait: how to resume it, and its deadline timer, which only
// its own strand touches.
struct SignalWaiter {
  std::move_only_function<void(Woken)> resume;
  std::optional<asio::strand<asio::any_io_executor>> strand;
  std::unique_ptr<asio::steady_timer> timer;
};

void stop_timer(const std::shared_ptr<SignalWaiter>& w) {
  if (!w->timer) return;
  asio::post(*w->strand, [w] { w->timer->cancel(); });
}

}  // namespace

struct WakeSignal::State {
  std::mutex mu;
  bool kept = false;
  bool closed = false;
  std::deque<std::shared_ptr<SignalWaiter>> waiting;

  // Takes `w` out of the queue when it is still there and resumes it.
  void finish(const std::shared_ptr<SignalWaiter>& w, Woken why) {
    {
      std::lock_guard lock(mu);
      auto it = std::find(waiting.begin(), waiting.end(), w);
      // A notify or close took the waiter first and resumes it, so this timeout is dropped.
      if (it == waiting.end()) return;
      waiting.erase(it);
    }
    w->resume(why);
  }
};

namespace {

struct Park {
  std::shared_ptr<WakeSignal::State> s;
  std::optional<std::chrono::steady_clock::duration> limit;

  template <class Handler>
  void operator()(Handler&& handler) {
    auto ex = asio::get_associated_executor(handler);
    auto w = std::make_shared<SignalWaiter>();
    w->resume = [h = std::forward<Handler>(handler), ex](Woken why) mutable {
      // Posting keeps the waiting coroutine from running inside the notify or close call that
      // resumes it.
      asio::post(ex, [h = std::move(h), why]() mutable { std::move(h)(why); });
    };
    std::unique_lock lock(s->mu);
    if (s->closed || s->kept) {
      const Woken why = s->closed ? Woken::closed : Woken::signal;
      // One wait uses up the kept signal: after two notify calls with nobody waiting, the first
      // wait ends at once and the second parks.
      s->kept = false;
      lock.unlock();
      w->resume(why);
      return;
    }
    s->waiting.push_back(w);
    if (!limit) return;
    // Still under the lock: once it is released, notify or close may take w, and stop_timer reads
    // both the strand and the timer.
    w->strand.emplace(asio::make_strand(ex));
    w->timer = std::make_unique<asio::steady_timer>(*w->strand, *limit);
    // Posted under the lock, so a later cancel reaches the strand after it.
    asio::post(*w->strand, [w, s = s] {
      w->timer->async_wait([w, s](const boost::system::error_code& ec) {
        // A cancelled timer arrives here with an error, so only an expiry counts as a timeout.
        if (!ec) s->finish(w, Woken::timeout);
      });
    });
  }
};

}  // namespace

WakeSignal::WakeSignal() : s_(std::make_shared<State>()) {}
WakeSignal::~WakeSignal() { close(); }

void WakeSignal::notify() {
  std::shared_ptr<SignalWaiter> w;
  {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return;
    if (s_->waiting.empty()) {
      s_->kept = true;
      return;
    }
    w = std::move(s_->waiting.front());
    s_->waiting.pop_front();
  }
  w->resume(Woken::signal);
  stop_timer(w);
}

void WakeSignal::close() {
  std::deque<std::shared_ptr<SignalWaiter>> all;
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    s_->kept = false;
    // Emptying the queue under the lock leaves a late timeout nothing to find, so no waiter
    // resumes twice.
    all.swap(s_->waiting);
  }
  for (auto& w : all) {
    w->resume(Woken::closed);
    stop_timer(w);
  }
}

bool WakeSignal::closed() const {
  std::lock_guard lock(s_->mu);
  return s_->closed;
}

bool WakeSignal::pending() const {
  std::lock_guard lock(s_->mu);
  return s_->kept;
}

asio::awaitable<Woken> WakeSignal::wait() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Woken)>(Park{s_, std::nullopt},
                                                                           asio::use_awaitable);
}

asio::awaitable<Woken> WakeSignal::wait_for(std::chrono::steady_clock::duration limit) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Woken)>(Park{s_, limit}, asio::use_awaitable);
}

}  // namespace plumwick::sync
