#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/import/task_thread.h"

namespace plumwick::imports {
namespace task_thread_test {

// Every task on one thread, not the caller's, in the order given; a task
// that throws hands its exception to its own future and the next ones
// still run; the tasks still queued when the owner lets go are run first.
TEST(TaskThread, RunsItsTasksInOrderOnOneThreadUntilTheLast) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<int>> results;
  std::optional<std::future<int>> thrown;
  {
    TaskThread tasks;
    // The first task waits, so that the others are all queued behind it.
    auto first = tasks.post<int>([&] {
      released.wait();
      order.push_back(0);
      threads.push_back(std::this_thread::get_id());
      return 0;
    });
    ASSERT_TRUE(first);
    results.push_back(std::move(*first));
    thrown = tasks.post<int>([]() -> int { throw std::runtime_error("task failed"); });
    ASSERT_TRUE(thrown);
    for (int i = 1; i <= 5; ++i) {
      auto queued = tasks.post<int>([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
        return i * 10;
      });
      ASSERT_TRUE(queued);
      results.push_back(std::move(*queued));
    }
    EXPECT_EQ(results.back().wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    release.set_value();
  }  // the queued tasks run before the thread ends
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].get(), static_cast<int>(i) * 10);
  EXPECT_THROW(thrown->get(), std::runtime_error);
  ASSERT_EQ(threads.size(), 6u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  for (const std::thread::id& t : threads) EXPECT_EQ(t, threads[0]);
}

}  // namespace task_thread_test
}  // namespace plumwick::imports
