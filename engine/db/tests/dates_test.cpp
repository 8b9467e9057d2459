#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/db/dates.h"

namespace plumwick::db::dates {
namespace {

// Sets TZ for one test and puts the old value back.
class TzVariable {
 public:
  TzVariable() {
    if (const char* v = std::getenv("TZ")) old_ = v;
  }
  ~TzVariable() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
  }
  void set(const char* value) { ::setenv("TZ", value, 1); }

 private:
  std::optional<std::string> old_;
};

TEST(LocalZone, TheTzVariableNamesTheMachinesZone) {
  TzVariable tz;
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {{"Europe/Madrid", "Europe/Madrid"}, {":America/New_York", "America/New_York"}, {"Nowhere/Atlantis", "UTC"}};
  for (const auto& c : cases) {
    tz.set(c.tz);
    EXPECT_EQ(local_zone_name(), c.want) << c.tz;
  }
  // The empty zone name is that zone: 20:00 UTC is the next day in Tokyo.
  tz.set("Asia/Tokyo");
  EXPECT_EQ(local_day(72'000'000, ""), (CivilDay{1970, 1, 2}));
  EXPECT_EQ(local_day(72'000'000, "UTC"), (CivilDay{1970, 1, 1}));
}

}  // namespace
}  // namespace plumwick::db::dates
