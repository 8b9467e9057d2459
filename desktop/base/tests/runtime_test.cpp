/*
 * Posts twenty tasks to each kind of thread, one of which panics, and checks that all ran, on
 * threads of the right name, with one recorded panic.
 */
#include "desktop/base/runtime.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/panic.h"

namespace plumwick::desktop {
namespace runtime_test {

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(RuntimeTest, RunsTasksOnNamedThreadsAndSurvivesPanics) {
  std::vector<std::string> recorded;
  std::mutex mu;
  set_panic_hook([&](std::string_view m) {
    std::lock_guard lock(mu);
    recorded.emplace_back(m);
  });
  auto rt = Runtime::build();
  ASSERT_TRUE(rt);
  std::atomic<int> done{0};
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    (*rt)->spawn([&, i] {
      // Counted before the panic, so the broken task still adds to the expected 20 + 20 = 40.
      done.fetch_add(1);
      if (i == 3) panic("tarea rota");
      std::lock_guard lock(mu);
      names.insert(thread_name());
    });
    (*rt)->spawn_blocking([&] {
      done.fetch_add(1);
      std::lock_guard lock(mu);
      names.insert(thread_name());
    });
  }
  // Polls for about a second at least (500 times 2 ms) before giving up.
  for (int i = 0; i < 500 && done < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(done, 40);
  (*rt)->shutdown();
  (*rt)->spawn([&] { done.fetch_add(100); });  // after shutdown: dropped
  EXPECT_EQ(done, 40);
  // Read without the mutex, since shutdown() has joined the threads that wrote here.
  EXPECT_EQ(names, std::set<std::string>{"plumwick-sync"});
  EXPECT_EQ(recorded, std::vector<std::string>{"tarea rota"});
  // The hook refers to locals of this test and must go before they do.
  set_panic_hook(nullptr);
}

}  // namespace runtime_test
}  // namespace plumwick::desktop
