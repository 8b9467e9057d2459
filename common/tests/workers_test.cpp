#include <gtest/gtest.h>

#include <atomic>

#include "common/workers.h"

namespace plumwick::workers_test {

// Every item runs once, whether threads could be had or the waiting
// thread does all the work; items queued behind the one waited for are
// not waited for.
TEST(WorkersTest, ItemsRunOnTheThreadsOrOnTheOneWaiting) {
  for (unsigned threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> done = 0;
    std::atomic<bool> tenth = false;
    Workers workers(threads);
    for (int i = 0; i < 100; ++i)
      workers.post([&, i] {
        done.fetch_add(1);
        if (i == 9) tenth = true;
      });
    workers.help_until([&] { return tenth.load(); });
    EXPECT_GE(done.load(), 10);
    workers.help_until([&] { return done.load() == 100; });
    EXPECT_EQ(done.load(), 100);
  }
}

}  // namespace plumwick::workers_test
