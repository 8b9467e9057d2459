/*
 * Checks that slow crypto jobs run on an Asio thread pool without holding up the caller's event
 * loop, and that their results, errors and panics come back to whoever waits. The first two tests
 * await a job from a coroutine on an io_context run by the test thread; the last waits on futures
 * and needs no io_context.
 */
#include "engine/crypto/blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

#include "common/panic.h"
#include "engine/crypto/pairing.h"

namespace plumwick::crypto {
namespace blocking_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A slow job on the blocking pool leaves the asynchronous workers free: a
// timer set on the io_context fires while the job still runs, and the result
// comes back on the io_context's thread.
TEST(BlockingPool, HeavyWorkDoesNotStallTheRuntime) {
  asio::io_context io;
  asio::thread_pool pool(1);
  // Atomic because the timer's handler reads job_done on the test thread while the pool thread may
  // be writing it.
  std::atomic<bool> job_done{false}, timer_fired_first{false};
  std::thread::id job_thread, result_thread;
  const std::thread::id io_thread = std::this_thread::get_id();

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        CryptoResult<int> r = co_await run_blocking(
            pool.get_executor(),
            [&] {
              job_thread = std::this_thread::get_id();
              std::this_thread::sleep_for(300ms);
              job_done = true;
              return CryptoResult<int>(42);
            },
            asio::use_awaitable);
        result_thread = std::this_thread::get_id();
        EXPECT_EQ(*r, 42);
      },
      asio::detached);
  // The timer is due at 20 ms and the job sleeps for 300 ms. Had the job run on the io_context's
  // thread, the handler would have to wait for it, find job_done already true and store false.
  asio::steady_timer timer(io, 20ms);
  timer.async_wait([&](auto) { timer_fired_first = !job_done; });
  io.run();
  pool.join();

  EXPECT_TRUE(timer_fired_first);
  EXPECT_NE(job_thread, io_thread);
  EXPECT_EQ(result_thread, io_thread);
}

TEST(BlockingPool, PanicsReachTheAwaitingTask) {
  asio::io_context io;
  asio::thread_pool pool(1);
  std::string caught;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The catch has to be inside the coroutine: detached discards an exception that leaves it,
        // and caught would stay empty.
        try {
          co_await run_blocking(
              pool.get_executor(), []() -> CryptoResult<int> { panic("broken invariant"); },
              asio::use_awaitable);
        } catch (const Panic& p) {
          caught = p.message();
        }
      },
      asio::detached);
  io.run();
  pool.join();
  EXPECT_EQ(caught, "broken invariant");
}

TEST(BlockingPool, RecoveryJobs) {
  asio::thread_pool pool(2);
  std::string phrase = pairing::encode_recovery_phrase(pairing::PhraseSecret(Bytes(19, 3)));
  Key32 ars(Bytes(32, 4));
  // With use_future the test thread blocks in get() while a pool thread does the work.
  auto sealed = async_recovery_seal(pool.get_executor(), SecretBytes(ars.bytes()), phrase, "u-1",
                                    asio::use_future)
                    .get();
  ASSERT_TRUE(sealed) << sealed.error();
  auto opened =
      async_recovery_open(pool.get_executor(), *sealed, phrase, "u-1", std::nullopt, asio::use_future)
          .get();
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, SecretBytes(ars.bytes()));
  EXPECT_TRUE(*async_recovery_check(pool.get_executor(), *sealed, phrase, "u-1", std::nullopt, ars,
                                    asio::use_future)
                   .get());
  RecoveryBlob huge = *sealed;
  // 2 * 1048576 KiB is 2 GiB of Argon2 memory. The refusal arrives as an error value inside the
  // future's result, not as an exception from get().
  huge.memory_kib = 2 * 1048576;
  EXPECT_EQ(async_recovery_open(pool.get_executor(), huge, phrase, "u-1", std::nullopt,
                                asio::use_future)
                .get()
                .error()
                .message,
            "unreasonable Argon2 parameters");
  pool.join();
}

}  // namespace blocking_test
}  // namespace plumwick::crypto
