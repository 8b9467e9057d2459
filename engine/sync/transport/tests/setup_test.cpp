// Building a transport from its inputs, and the choice of client.
#include <gtest/gtest.h>

#include "engine/sync/transport/tests/harness.h"

namespace plumwick::transport {
namespace setup_test {

using Urls = std::vector<std::string>;

TEST(TransportSetup, NormalisesServersPinAndSystemRoots) {
  testing::Runtime rt;
  auto t = Transport::create(rt.executor(), {"https://a/", " https://a ", "https://a//", "", "\u00a0https://b\u00a0", "https://a"},
                             "AB:CD:ef:0z", {" https://p// ", "", "https://p"});
  EXPECT_EQ(t->servers(), (Urls{"https://a", "https://b"}));
  EXPECT_EQ(t->pin(), "abcdef0");
  EXPECT_EQ(t->system_roots(), (Urls{"https://p", "", "https://p"}));
  EXPECT_FALSE(t->current_server());
  EXPECT_EQ(t->attempt_count(), 2u);
  EXPECT_EQ(t->retry_delay(), std::chrono::seconds(1));

  EXPECT_TRUE(Transport::create(rt.executor(), {}, "xyz: ", {})->pin().empty());
}

TEST(TransportSetup, EndpointsGoBothWays) {
  testing::Runtime rt;
  auto t = Transport::from_endpoints(rt.executor(), {{"https://a", "AB12"}, {"https://b", std::nullopt}, {"https://c", ""}});
  EXPECT_EQ(t->servers(), (Urls{"https://a", "https://b", "https://c"}));
  EXPECT_EQ(t->pin(), "ab12");
  EXPECT_EQ(t->system_roots(), (Urls{"https://b", "https://c"}));
  EXPECT_EQ(t->endpoints(), (std::vector<sync::ServerEndpoint>{
                                {"https://a", "ab12"}, {"https://b", std::nullopt}, {"https://c", std::nullopt}}));
  EXPECT_EQ(t->pin_for("https://a"), "ab12");
  EXPECT_EQ(t->pin_for("https://b"), std::nullopt);
  EXPECT_EQ(t->pin_for("https://B"), "ab12");  // exact text

  auto unpinned = Transport::from_endpoints(rt.executor(), {{"https://a", "XYZ"}});
  EXPECT_TRUE(unpinned->pin().empty());
  EXPECT_EQ(unpinned->endpoints(), (std::vector<sync::ServerEndpoint>{{"https://a", std::nullopt}}));
}

TEST(TransportSetup, ClientByPinAndBodySize) {
  testing::Runtime rt;
  auto pinned = Transport::create(rt.executor(), {"https://a"}, "ab12", {"https://p"});
  auto plain = Transport::create(rt.executor(), {"https://a"}, "", {});
  const std::string big(262144, 'x'), small(262143, 'x');
  const struct {
    Transport* t;
    std::string base, method;
    RequestBody body;
    ClientKind want;
  } cases[] = {
      {pinned.get(), "https://a", "PUT", RequestBody::bytes(big), ClientKind::pinned_bulk},
      {pinned.get(), "https://a", "PUT", RequestBody::bytes(small), ClientKind::pinned},
      {pinned.get(), "https://a", "PUT", RequestBody::json(big), ClientKind::pinned},
      {pinned.get(), "https://a", "POST", RequestBody::bytes(big), ClientKind::pinned},
      {pinned.get(), "https://a", "GET", RequestBody::none(), ClientKind::pinned},
      {pinned.get(), "https://p", "GET", RequestBody::none(), ClientKind::system},
      {pinned.get(), "https://P", "GET", RequestBody::none(), ClientKind::pinned},
      {pinned.get(), "https://p", "PUT", RequestBody::bytes(big), ClientKind::system_bulk},
      {plain.get(), "https://a", "PUT", RequestBody::bytes(big), ClientKind::system_bulk},
      {plain.get(), "https://a", "GET", RequestBody::none(), ClientKind::system},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.t->client_for(c.base, c.method, c.body), c.want) << c.base << " " << c.method << " " << c.body.data().size();
}

TEST(TransportSetup, PlainHttpOnlyToLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org", true},   {"https://10.0.0.1:8443/sync", true}, {"http://127.0.0.1:8080", true},
      {"http://127.1.2.3", true},      {"http://[::1]:80/x", true},          {"http://example.org", false},
      {"http://127.0.0.1.evil.org", false}, {"http://127.0.0.1@evil.org", false}, {"http://localhost", false},
      {"HTTPS://example.org", false},  {"ftp://127.0.0.1", false},           {"http://[::1].evil", false},
  };
  for (auto [url, ok] : cases) EXPECT_EQ(allowed_base_url(url), ok) << url;
}

}  // namespace setup_test
}  // namespace plumwick::transport
