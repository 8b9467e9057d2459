// Tasks run a few at a time with their results taken in order; a failure
// ends the run only once the tasks under way have finished.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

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

// A failing task or a failing take: nothing is taken after it, no task
// starts after it, and every task started has finished when the run ends.
TEST_F(TaskWindow, AFailureEndsTheRunOnceTheTasksUnderWayFinished) {
  struct Case {
    const char* name;
    std::uint64_t failing_task, failing_take;
    std::vector<std::uint64_t> started, taken;
  } cases[] = {
      {"task 2 fails", 2, 99, {0, 1, 2, 3, 4}, {0, 1}},
      {"take 1 fails", 99, 1, {0, 1, 2, 3}, {0}},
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
