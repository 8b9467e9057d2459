/*
 * Checks that unpinned_urls returns the URLs whose pin is missing or empty, in input order.
 */
#include <gtest/gtest.h>

#include "engine/sync/base/endpoints.h"

namespace plumwick::sync {
namespace endpoints_test {

TEST(UnpinnedUrls, SelectsEndpointsWithoutAPin) {
  using List = std::vector<ServerEndpoint>;
  using Urls = std::vector<std::string>;
  // Duplicates stay, so the same unpinned URL given twice comes back twice, and a URL's trailing
  // slash and space are kept as they are.
  const struct {
    List endpoints;
    Urls want;
  } cases[] = {
      {{}, {}},
      {{{"https://a", "ab12"}, {"https://b", "cd34"}}, {}},
      {{{"https://a", std::nullopt}, {"https://a", std::nullopt}}, {"https://a", "https://a"}},
      {{{"https://a", ""}, {"https://p", "ab12"}, {"https://b/ ", std::nullopt}}, {"https://a", "https://b/ "}},
      {{{"https://s", " "}}, {}},  // a pin of spaces is a pin
  };
  for (const auto& c : cases) EXPECT_EQ(unpinned_urls(c.endpoints), c.want);
}

}  // namespace endpoints_test
}  // namespace plumwick::sync
