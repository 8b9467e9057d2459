#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "common/workers.h"

namespace plumwick::workers_test {

// Every item runs once, whether threads could be had or the waiting
// thread does all the work; items queued behind the one waited for are
// not waited for.
TEST(WorkersTest, ItemsRunOnTheThreadsOrOnTheOneWaiting) {
  for (unsigned threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    std::array<std::atomic<int>, 100> runs{};
    std::atomic<int> done = 0;
    std::atomic<bool> tenth = false;
    Workers workers(threads);
    for (int i = 0; i < 100; ++i)
      workers.post([&, i] {
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        done.fetch_add(1);
        if (i == 9) tenth = true;
      });
    // Returns once the tenth ran, whatever ran beside it (items taken
    // before it may still be running on other threads).
    workers.help_until([&] { return tenth.load(); });
    EXPECT_EQ(runs[9].load(), 1);
    workers.help_until([&] { return done.load() == 100; });
    for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1);
  }
}

}  // namespace plumwick::workers_test
