/*
 * Checks the ordering of version strings part by part, with missing parts read as 0, so "1.2"
 * equals "1.2.0". Text from a "-" on is ignored, and a part that is not a plain number, or is too
 * large for 64 bits, also reads as 0. Each pair is compared both ways round.
 */
#include <gtest/gtest.h>

#include "engine/db/version.h"

namespace plumwick::version {
namespace version_test {

TEST(Version, Order) {
  using O = std::strong_ordering;
  const struct {
    const char *a, *b;
    O want;
  } cases[] = {
      {"1.0.12", "1.0.12", O::equal},
      {"1.0.13", "1.0.12", O::greater},
      {"1.1", "1.0.99", O::greater},
      {"1.10", "1.9", O::greater},
      {"2", "1.99.99", O::greater},
      {"1.2", "1.2.0", O::equal},
      {"1.0", "1.0.0", O::equal},
      {"1.2.3-beta.4", "1.2.3", O::equal},
      {"1.0.12-rc1", "1.0.12", O::equal},
      {"1.2.3", "1.2.4-beta", O::less},
      {"1.x", "1.0", O::equal},
      {"1.x", "1", O::equal},
      {"1.0.x", "1.0.0", O::equal},
      {"v2.0", "1.0", O::less},        // a leading letter makes the first part 0
      {"1.+2", "1.2", O::equal},
      {"+1.2", "1.2", O::equal},
      {"1.++2", "1.0", O::equal},      // a second "+" reads 0
      {"1.+", "1", O::equal},
      {"1. 2", "1", O::equal},         // a space reads 0
      {"1.0.12+5", "1.0.12", O::less},
      {"1..2", "1.0.2", O::equal},
      {".1", "0.1", O::equal},
      {"1.", "1.0", O::equal},
      {"99999999999999999999", "0", O::equal},
      {"18446744073709551615", "18446744073709551614", O::greater},
      {"", "0", O::equal},
      {"", "0.0", O::equal},
      {"0.0.1", "", O::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Comparing 0 with an ordering flips it: less becomes greater and equal stays equal. This
    // gives the expected result for the swapped arguments.
    EXPECT_EQ(compare(c.b, c.a), 0 <=> (c.want <=> 0)) << c.b << " vs " << c.a;
  }
}

}  // namespace version_test
}  // namespace plumwick::version
