/*
 * Checks that `wall_ms` follows the system's clock, then whichever scoped clock is innermost, and
 * that each scope's end brings back the one before.
 */
#include "common/clock.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace plumwick {
namespace clock_test {

std::int64_t system_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(WallClock, SystemTimeUnlessATestSetsAnother) {
  // The two system readings bracket `wall_ms`, so no exact time is needed.
  const std::int64_t before = system_now();
  const std::int64_t read = wall_ms();
  EXPECT_GE(read, before);
  EXPECT_LE(read, system_now());
  {
    std::int64_t now = 1'000;
    // Captures `now` by reference, so assigning to it moves the clock without another scope.
    ScopedWallClock outer([&] { return now; });
    EXPECT_EQ(wall_ms(), 1'000);
    now = 2'500;
    EXPECT_EQ(wall_ms(), 2'500);
    std::int64_t elsewhere = 0;
    std::thread([&] { elsewhere = wall_ms(); }).join();
    EXPECT_EQ(elsewhere, 2'500);  // every thread reads the set clock
    {
      ScopedWallClock inner([] { return std::int64_t{-5}; });
      EXPECT_EQ(wall_ms(), 0);  // before 1970 reads as 0
    }
    EXPECT_EQ(wall_ms(), 2'500);
    {
      // Were the outer clock still in use, this would read 2500, far below `before`.
      ScopedWallClock none{std::function<std::int64_t()>()};
      EXPECT_GE(wall_ms(), before);  // an empty clock is the system's
    }
    EXPECT_EQ(wall_ms(), 2'500);
  }
  EXPECT_GE(wall_ms(), before);
}

}  // namespace clock_test
}  // namespace plumwick
