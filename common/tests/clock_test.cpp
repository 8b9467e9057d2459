#include "common/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace plumwick {
namespace clock_test {

std::int64_t system_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(WallClock, SystemTimeUnlessATestSetsAnother) {
  const std::int64_t before = system_now();
  const std::int64_t read = wall_ms();
  EXPECT_GE(read, before);
  EXPECT_LE(read, system_now());
  {
    std::int64_t now = 1'000;
    ScopedWallClock outer([&] { return now; });
    EXPECT_EQ(wall_ms(), 1'000);
    now = 2'500;
    EXPECT_EQ(wall_ms(), 2'500);
    {
      ScopedWallClock inner([] { return std::int64_t{-5}; });
      EXPECT_EQ(wall_ms(), 0);  // before 1970 reads as 0
    }
    EXPECT_EQ(wall_ms(), 2'500);
  }
  EXPECT_GE(wall_ms(), before);
}

}  // namespace clock_test
}  // namespace plumwick
