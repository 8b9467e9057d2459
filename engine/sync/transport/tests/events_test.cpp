// Opening the live event connection against the test server: its live
// socket greets, and an upgrade it refuses leaves "/v2/me" to decide.
#include <gtest/gtest.h>

#include "engine/proto/events.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/events.h"
#include "engine/sync/transport/tests/harness.h"

namespace plumwick::transport {
namespace {

TEST(EventsUrl, RewritesTheSchemeOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h", "wss://h/v2/events"},
      {"https://h:8443/sync", "wss://h:8443/sync/v2/events"},
      {"http://h:8080", "ws://h:8080/v2/events"},
      {"HTTPS://h", "HTTPS://h/v2/events"},
  };
  for (auto [base, url] : cases) EXPECT_EQ(events_url(base), url);
}

class Events : public ::testing::Test {
 protected:
  testing::Runtime rt;
  testing::Server server;
};

TEST_F(Events, SendsTheProtocolAndTokenAndAsksMeWhenRefused) {
  auto account = server.account();
  auto t = Transport::create(rt.executor(), {server.url()}, server.pin(), {});
  server.clear_log();
  // As a server without the events endpoint: the upgrade is refused once.
  server.fault(R"({"route":"GET /v2/events","kind":"status","status":404,"times":1})");
  auto opened = rt.run(open_events(t, account.token));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), SyncError::Kind::offline);
  EXPECT_TRUE(opened.error().detail().starts_with("events connection failed: ")) << opened.error().detail();
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /v2/info", "GET /v2/events", "GET /v2/info", "GET /v2/me"}));
  const json::Value log = server.log();
  const json::Value& upgrade = log["requests"].at(1)["headers"];
  EXPECT_EQ(upgrade["X-Plumwick-Protocol"], json::Value("2"));
  EXPECT_EQ(upgrade["Authorization"], json::Value("<hidden>"));
  EXPECT_EQ(upgrade["Upgrade"], json::Value("websocket"));
  EXPECT_EQ(upgrade["Sec-WebSocket-Version"], json::Value("13"));
  EXPECT_TRUE(upgrade["User-Agent"].is_null());

  auto refused = rt.run(open_events(t, "not-a-token"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "unauthorized");
  const std::vector<std::string> after = server.requests();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "GET /v2/me");  // the refusal's reason comes from /v2/me
}

TEST_F(Events, TheOpenedConnectionReadsTheServersGreeting) {
  auto account = server.account();
  auto t = Transport::create(rt.executor(), {server.url()}, server.pin(), {});
  auto opened = rt.run(open_events(t, account.token));
  ASSERT_TRUE(opened) << opened.error().detail();
  auto hello = rt.run((*opened)->read());
  ASSERT_TRUE(hello) << hello.error().detail();
  auto e = proto::read<proto::EventV2>(std::string_view(*hello));
  ASSERT_TRUE(e) << *hello;
  EXPECT_EQ(e->t, "hello");
  EXPECT_GT(e->id.value_or(0), 0);
}

TEST_F(Events, TheOpeningDeadlineClearsTheCurrentServer) {
  auto account = server.account();
  TransportOptions quick;
  quick.events_timeout = std::chrono::milliseconds(300);
  auto t = Transport::create(rt.executor(), {server.url()}, server.pin(), {}, quick);
  ASSERT_TRUE(rt.run(get_me(*t, account.token)));
  server.fault(R"({"route":"*","kind":"hang"})");
  auto opened = rt.run(open_events(t, account.token));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), SyncError::offline("events connection timed out"));
  EXPECT_FALSE(t->current_server());
}

}  // namespace
}  // namespace plumwick::transport
