// The wake-up signal (one kept signal, the first of signal and deadline)
// and the asynchronous locks (arrival order, a fixed number of permits).
#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/sync/base/async_lock.h"
#include "engine/sync/pass/tests/pass_fixture.h"
#include "engine/sync/base/wake_signal.h"

namespace plumwick::sync {
namespace signals_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Each test drives coroutines spawned on the fixture's io from the test thread, which sleeps to
// let them reach their wait, then signals or closes and blocks on their futures. The semaphore
// test counts holders under a plain mutex to check both order and overlap.
class Signals : public testing::AccountFixture {};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST_F(Signals, ASignalGivenWhileNobodyWaitsIsKeptOnce) {
  WakeSignal w;
  w.notify();
  w.notify();
  w.notify();
  EXPECT_TRUE(w.pending());
  // The kept signal ends this wait at once and is used up by it.
  EXPECT_EQ(run([&]() { return w.wait_for(5s); }), Woken::signal);
  // The three signals counted as one: the next wait runs to its deadline.
  EXPECT_EQ(run([&]() { return w.wait_for(30ms); }), Woken::timeout);
}

TEST_F(Signals, AWaitEndsAtTheSignalOrTheDeadlineOrTheClose) {
  WakeSignal w;
  auto waited = asio::co_spawn(io, w.wait_for(10s), asio::use_future);
  // Lets the wait begin first; a signal given earlier would be kept and end the wait too, without
  // a waiter being woken.
  std::this_thread::sleep_for(20ms);
  const auto t0 = std::chrono::steady_clock::now();
  w.notify();
  EXPECT_EQ(waited.get(), Woken::signal);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(w.pending());  // handed to the waiter, not kept

  auto closing = asio::co_spawn(io, w.wait(), asio::use_future);
  std::this_thread::sleep_for(20ms);
  w.close();
  EXPECT_EQ(closing.get(), Woken::closed);
  // Closing lasts: a wait begun afterwards ends as closed too.
  EXPECT_EQ(run([&]() { return w.wait(); }), Woken::closed);
}

TEST_F(Signals, LocksAreHandedOverInArrivalOrderWithinThePermits) {
  AsyncSemaphore gate(2);
  std::mutex mu;
  std::vector<int> order;
  int inside = 0, most = 0;
  auto holder = [&](int id) -> asio::awaitable<void> {
    auto acquiring = gate.acquire();
    AsyncSemaphore::Permit p = co_await std::move(acquiring);
    {
      // Scoped so that the mutex is not held across the pause, where the coroutine may resume on
      // another thread.
      std::lock_guard lock(mu);
      order.push_back(id);
      most = std::max(most, ++inside);
    }
    co_await pause(20ms);
    // Destroyed before p, so the count drops before the permit goes back and never exceeds the
    // permits.
    std::lock_guard lock(mu);
    --inside;
  };
  std::vector<std::future<void>> all;
  for (int i = 0; i < 5; ++i) {
    all.push_back(asio::co_spawn(io, holder(i), asio::use_future));
    // Spaces the arrivals: the last comes after about 12 ms, while 0 and 1 still hold their
    // permits for 20 ms, so 2, 3 and 4 queue in that order.
    std::this_thread::sleep_for(3ms);
  }
  for (auto& f : all) f.get();
  EXPECT_EQ(most, 2);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(gate.available(), 2);

  AsyncMutex m;
  AsyncMutex::Guard g = m.try_lock();
  EXPECT_TRUE(g.held());
  EXPECT_FALSE(m.try_lock().held());
  g.release();
  EXPECT_FALSE(m.locked());
}

}  // namespace signals_test
}  // namespace plumwick::sync
