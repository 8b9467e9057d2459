// Opening the live event connection against the test server: its live
// socket greets, and an upgrade it refuses leaves "/v2/me" to decide; reads
// still waiting when the runtime ends go with it.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/proto/events.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/events.h"
#include "engine/sync/transport/tests/harness.h"

namespace plumwick::transport {
namespace events_test {

namespace net = boost::asio;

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

net::awaitable<std::optional<proto::EventV2>> next_event(EventReader& reader, std::chrono::milliseconds limit) {
  SyncResult<EventReader::Message> m = co_await reader.read(limit);
  if (!m) co_return std::nullopt;
  auto e = proto::read<proto::EventV2>(std::string_view(m->data));
  if (!e) co_return std::nullopt;
  co_return std::move(*e);
}

TEST_F(Events, TheHalvesReadAndWriteIndependently) {
  auto account = server.account();
  auto t = Transport::create(rt.executor(), {server.url()}, server.pin(), {});
  auto opened = rt.run(open_events(t, account.token));
  ASSERT_TRUE(opened) << opened.error().detail();
  auto hello = rt.run(next_event(*opened->reader, std::chrono::seconds(5)));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->t, "hello");
  EXPECT_GT(hello->id.value_or(0), 0);

  // A reader waiting for the next frame does not hold up the writer: the
  // subscription and a ping go out while it waits, and the server's echo of
  // the subscription is what the waiting read then yields.
  EventConnection c = *opened;
  auto both = [](EventConnection c) -> net::awaitable<std::optional<proto::EventV2>> {
    auto ex = co_await net::this_coro::executor;
    auto echo = net::co_spawn(ex, next_event(*c.reader, std::chrono::seconds(5)), net::use_awaitable);
    net::steady_timer pause(ex, std::chrono::milliseconds(50));
    co_await pause.async_wait(net::use_awaitable);
    if (!co_await c.writer->ping()) co_return std::nullopt;
    if (!co_await c.writer->write(R"({"t":"sub","docs":[]})")) co_return std::nullopt;
    co_return co_await std::move(echo);
  };
  auto sub = rt.run(both(c));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->t, "sub");

  // Silence past the read's limit ends the connection.
  auto idle = rt.run(opened->reader->read(std::chrono::milliseconds(200)));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), SyncError::offline("events connection idle"));
}

TEST_F(Events, ACloseEndsTheReader) {
  auto account = server.account();
  auto t = Transport::create(rt.executor(), {server.url()}, server.pin(), {});
  auto opened = rt.run(open_events(t, account.token));
  ASSERT_TRUE(opened) << opened.error().detail();
  ASSERT_TRUE(rt.run(next_event(*opened->reader, std::chrono::seconds(5))));
  auto close = [](std::shared_ptr<EventWriter> w) -> net::awaitable<bool> {
    co_await w->close();
    co_return true;
  };
  rt.run(close(opened->writer));
  auto after = rt.run(opened->reader->read(std::chrono::seconds(5)));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), SyncError::Kind::offline);
  EXPECT_FALSE(rt.run(opened->writer->write("{}")));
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

// The runtime ends while one read waits for a frame and a second read waits
// for the first: the tasks are dropped with the runtime, and the lock the
// first one holds is given back without resuming the second.
TEST_F(Events, ReadsLeftWaitingWhenTheRuntimeEndsAreDropped) {
  auto account = server.account();
  std::optional<testing::Runtime> own(std::in_place);
  {
    auto t = Transport::create(own->executor(), {server.url()}, server.pin(), {});
    auto opened = own->run(open_events(t, account.token));
    ASSERT_TRUE(opened) << opened.error().detail();
    ASSERT_TRUE(own->run(next_event(*opened->reader, std::chrono::seconds(5))));
    auto waiting_read = [](EventConnection c) -> net::awaitable<void> {
      auto reading = c.reader->read(std::chrono::minutes(1));
      co_await std::move(reading);
    };
    for (int i = 0; i < 2; ++i) net::co_spawn(own->executor(), waiting_read(*opened), net::detached);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first reads, the second waits
  own.reset();
}

}  // namespace events_test
}  // namespace plumwick::transport
