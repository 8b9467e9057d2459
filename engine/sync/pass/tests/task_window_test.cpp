// Tasks run a few at a time with their results taken in order; a task that
// finishes early frees its place; a failure ends the run only once the
// tasks under way have finished.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/sync/base/task_window.h"
#include "engine/sync/pass/tests/pass_fixture.h"

namespace plumwick::sync {
namespace task_window_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using transport::SyncError;
using transport::SyncResult;

class TaskWindow : public testing::AccountFixture {};

// What the tasks of one run saw.
struct Watch {
  std::mutex mu;
  int inside = 0, most = 0;
  std::vector<std::uint64_t> started, finished, taken;
};

// Task i takes longer the earlier it starts, so later tasks finish first;
// the one numbered `failing` fails.
asio::awaitable<SyncResult<std::uint64_t>> timed_task(Watch& w, std::uint64_t i, std::uint64_t count,
                                                      std::uint64_t failing) {
  {
    std::lock_guard lock(w.mu);
    w.started.push_back(i);
    w.most = std::max(w.most, ++w.inside);
  }
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(3 * (count - i)));
  co_await t.async_wait(asio::use_awaitable);
  std::lock_guard lock(w.mu);
  --w.inside;
  w.finished.push_back(i);
  if (i == failing) co_return transport::fail(SyncError::internal("task failed"));
  co_return i * 10;
}

TEST_F(TaskWindow, ResultsAreTakenInOrderWithAtMostTheWindowUnderWay) {
  Watch w;
  Watch* const wp = &w;
  const auto done = run([wp]() {
    return run_in_window<std::uint64_t>(
        7, 3, [wp](std::uint64_t i) { return timed_task(*wp, i, 7, 99); },
        [wp](std::uint64_t i, std::uint64_t& value) -> SyncResult<void> {
          EXPECT_EQ(value, i * 10);
          wp->taken.push_back(i);
          return {};
        });
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(w.taken, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(w.most, 3);
}

// A slow first task holds up nobody: while it runs, the tasks after it
// start in its place as others finish, up to twice the window started and
// not taken. Task 0 ends only when it is cancelled, once five others
// finished (or after three seconds, had the others waited for it).
TEST_F(TaskWindow, ASlowTaskDoesNotHoldUpTheOthers) {
  struct Slow {
    Watch w;
    std::optional<asio::steady_timer> first;
  } slow;
  Slow* const sp = &slow;
  const auto done = run([sp]() {
    return run_in_window<std::uint64_t>(
        9, 3,
        [sp](std::uint64_t i) -> asio::awaitable<SyncResult<std::uint64_t>> {
          const auto ex = co_await asio::this_coro::executor;
          sp->w.started.push_back(i);
          if (i == 0) {
            sp->first.emplace(ex, std::chrono::seconds(3));
            boost::system::error_code ec;
            auto waiting = sp->first->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(waiting);
          } else {
            asio::steady_timer t(ex, std::chrono::milliseconds(1));
            auto waiting = t.async_wait(asio::use_awaitable);
            co_await std::move(waiting);
          }
          sp->w.finished.push_back(i);
          if (i != 0 && sp->w.finished.size() == 5 && sp->first) sp->first->cancel();
          co_return i;
        },
        [sp](std::uint64_t i, std::uint64_t&) -> SyncResult<void> {
          sp->w.taken.push_back(i);
          return {};
        });
  });
  ASSERT_TRUE(done);
  ASSERT_EQ(slow.w.finished.size(), 9u);
  std::vector<std::uint64_t> before(slow.w.finished.begin(), slow.w.finished.begin() + 5);
  std::sort(before.begin(), before.end());
  EXPECT_EQ(before, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(slow.w.finished[5], 0u);
  EXPECT_EQ(slow.w.taken, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A failing task or a failing take: nothing is taken after it, no task
// starts once it landed, and every task started has finished when the run
// ends.
TEST_F(TaskWindow, AFailureEndsTheRunOnceTheTasksUnderWayFinished) {
  struct Case {
    const char* name;
    std::uint64_t failing_task, failing_take;
    std::vector<std::uint64_t> started, taken;
  } cases[] = {
      // Task 2 is the first to finish: 3 never starts, 0 and 1 are taken.
      {"task 2 fails", 2, 99, {0, 1, 2}, {0, 1}},
      // 2 and then 1 finish first, each freeing its place for 3 and 4.
      {"take 1 fails", 99, 1, {0, 1, 2, 3, 4}, {0}},
  };
  for (const Case& c : cases) {
    Watch w;
    Watch* const wp = &w;
    const Case* const cp = &c;
    const auto done = run([wp, cp]() {
      return run_in_window<std::uint64_t>(
          10, 3, [wp, cp](std::uint64_t i) { return timed_task(*wp, i, 10, cp->failing_task); },
          [wp, cp](std::uint64_t i, std::uint64_t&) -> SyncResult<void> {
            if (i == cp->failing_take) return transport::fail(SyncError::internal("take failed"));
            wp->taken.push_back(i);
            return {};
          });
    });
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().kind(), SyncError::Kind::internal) << c.name;
    std::sort(w.started.begin(), w.started.end());
    std::sort(w.finished.begin(), w.finished.end());
    EXPECT_EQ(w.started, c.started) << c.name;
    EXPECT_EQ(w.finished, c.started) << c.name;
    EXPECT_EQ(w.taken, c.taken) << c.name;
  }
}

}  // namespace task_window_test
}  // namespace plumwick::sync
