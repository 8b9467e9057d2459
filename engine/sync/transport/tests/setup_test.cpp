// Building a transport from its inputs, and the choice of client.
#include <gtest/gtest.h>

#include "engine/sync/transport/tests/harness.h"

namespace plumwick::transport {
namespace setup_test {

using Urls = std::vector<std::string>;

TEST(TransportSetup, NormalisesServersPinAndSystemRoots) {
  // Declared before the transport, so it is destroyed after it and the executor outlives its user.
  testing::Runtime rt;
  // Servers are trimmed, no-break spaces included, lose all trailing slashes, and are then dropped
  // when empty or already listed, so six entries become two in order of first appearance. The pin
  // keeps its hex digits in lower case: the colons and the z go, leaving abcdef0.
  auto t = Transport::create(rt.executor(), {"https://a/", " https://a ", "https://a//", "", "\u00a0https://b\u00a0", "https://a"},
                             "AB:CD:ef:0z", {" https://p// ", "", "https://p"});
  EXPECT_EQ(t->servers(), (Urls{"https://a", "https://b"}));
  EXPECT_EQ(t->pin(), "abcdef0");
  // System roots are trimmed and lose their slashes in the same way, but empty and repeated
  // entries stay.
  EXPECT_EQ(t->system_roots(), (Urls{"https://p", "", "https://p"}));
  EXPECT_FALSE(t->current_server());
  EXPECT_EQ(t->attempt_count(), 2u);
  EXPECT_EQ(t->retry_delay(), std::chrono::seconds(1));

  // A pin without a single hex digit ends up empty, the same as no pin.
  EXPECT_TRUE(Transport::create(rt.executor(), {}, "xyz: ", {})->pin().empty());
}

// There is one pin for the whole transport, taken here from the endpoint that has one. Endpoints
// with a missing or empty pin become system roots, and reading the endpoints back gives nullopt
// for both.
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
  // Only a base that matches a system root character for character is exempt from the pin, so a
  // different case falls on the pinned side.
  EXPECT_EQ(t->pin_for("https://B"), "ab12");  // exact text

  // XYZ holds no hex digit, so the endpoint comes back as one without a pin.
  auto unpinned = Transport::from_endpoints(rt.executor(), {{"https://a", "XYZ"}});
  EXPECT_TRUE(unpinned->pin().empty());
  EXPECT_EQ(unpinned->endpoints(), (std::vector<sync::ServerEndpoint>{{"https://a", std::nullopt}}));
}

// The client of a request: bulk for a large PUT of raw bytes; a blob
// chunk's GET, and its PUT when large, through the bulk client of its
// lane, the chunks of a blob alternating between the two; and never past
// the pin rule: a pinned server's requests stay on the pinned clients, a
// system-roots server's on the system ones.
TEST(TransportSetup, ClientByPinBodySizeAndLane) {
  testing::Runtime rt;
  auto pinned = Transport::create(rt.executor(), {"https://a"}, "ab12", {"https://p"});
  // With an empty pin the system clients serve every row below, although no system root is listed.
  auto plain = Transport::create(rt.executor(), {"https://a"}, "", {});
  // The two sizes sit on either side of the bulk threshold: 262144 bytes is enough, one byte less
  // is not.
  const std::string big(262144, 'x'), small(262143, 'x');
  constexpr BulkLane none = BulkLane::none, first = BulkLane::first, second = BulkLane::second;
  // A lane sends a GET to a bulk client whatever its size, but a PUT still has to reach the
  // threshold, so the small PUTs with a lane stay on the ordinary clients. Size alone is not
  // enough either: a big JSON body or a big POST stays there too.
  const struct {
    // Borrowed from the transports above, which have to outlive the table.
    Transport* t;
    std::string base, method;
    RequestBody body;
    BulkLane lane;
    ClientKind want;
  } cases[] = {
      {pinned.get(), "https://a", "PUT", RequestBody::bytes(big), none, ClientKind::pinned_bulk},
      {pinned.get(), "https://a", "PUT", RequestBody::bytes(small), none, ClientKind::pinned},
      {pinned.get(), "https://a", "PUT", RequestBody::json(big), none, ClientKind::pinned},
      {pinned.get(), "https://a", "POST", RequestBody::bytes(big), none, ClientKind::pinned},
      {pinned.get(), "https://a", "GET", RequestBody::none(), none, ClientKind::pinned},
      {pinned.get(), "https://p", "GET", RequestBody::none(), none, ClientKind::system},
      {pinned.get(), "https://P", "GET", RequestBody::none(), none, ClientKind::pinned},
      {pinned.get(), "https://p", "PUT", RequestBody::bytes(big), none, ClientKind::system_bulk},
      {plain.get(), "https://a", "PUT", RequestBody::bytes(big), none, ClientKind::system_bulk},
      {plain.get(), "https://a", "GET", RequestBody::none(), none, ClientKind::system},
      {pinned.get(), "https://a", "GET", RequestBody::none(), first, ClientKind::pinned_bulk},
      {pinned.get(), "https://a", "GET", RequestBody::none(), second, ClientKind::pinned_bulk_second},
      {pinned.get(), "https://a", "PUT", RequestBody::bytes(small), second, ClientKind::pinned},
      {pinned.get(), "https://a", "PUT", RequestBody::bytes(big), second, ClientKind::pinned_bulk_second},
      {pinned.get(), "https://p", "GET", RequestBody::none(), first, ClientKind::system_bulk},
      {pinned.get(), "https://p", "PUT", RequestBody::bytes(big), second, ClientKind::system_bulk_second},
      {plain.get(), "https://a", "GET", RequestBody::none(), second, ClientKind::system_bulk_second},
      {plain.get(), "https://a", "PUT", RequestBody::bytes(small), first, ClientKind::system},
      {plain.get(), "https://a", "PUT", RequestBody::bytes(big), first, ClientKind::system_bulk},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.t->client_for(c.base, c.method, c.body, c.lane), c.want)
        << c.base << " " << c.method << " " << c.body.data().size() << " lane " << static_cast<int>(c.lane);
  // Even chunk numbers take the first lane and odd ones the second, so 0 and 2 share a client and
  // 1 and 3 the other.
  for (std::int64_t chunk = 0; chunk < 4; ++chunk) EXPECT_EQ(bulk_lane(chunk), chunk % 2 == 0 ? first : second);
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
