#include "desktop/shell/loopback_server.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/panic.h"
#include "desktop/tests/http_client.h"

namespace plumwick::desktop::shell {
namespace {
using namespace plumwick::desktop::testing;

// A tiny dispatcher: each name shows one way a command can answer.
class TestSink final : public CallSink {
 public:
  std::atomic<int> calls{0};
  bool call(const std::string& name, std::string args, Reply& reply) override {
    ++calls;
    if (name == "echo") {
      reply.resolve(args);
    } else if (name == "fail") {
      reply.reject(R"({"code":"bad_request","message":"no"})");
    } else if (name == "later") {
      std::thread([r = std::move(reply)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        r.resolve("\"done\"");
      }).detach();
    } else if (name == "drop") {
      Reply gone = std::move(reply);
    } else if (name == "boom") {
      panic("roto");
    } else {
      --calls;
      return false;
    }
    return true;
  }
};

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.token = make_token();
    options.max_queued_events = 4;
    token = options.token;
    auto s = LoopbackServer::start(std::move(options), sink);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    port = server->port();
  }
  TestSink sink;
  std::string token;
  std::unique_ptr<LoopbackServer> server;
  uint16_t port = 0;
};

TEST_F(LoopbackServerTest, AnswersCommandsAsOkOrErr) {
  struct Case {
    std::string name, body, expected;
  };
  const Case cases[] = {
      {"echo", R"({"a":[1,"é"]})", R"({"ok":{"a":[1,"é"]}})"},
      {"echo", "", R"({"ok":{}})"},
      {"fail", "{}", R"({"err":{"code":"bad_request","message":"no"}})"},
      {"later", "{}", R"({"ok":"done"})"},
      {"drop", "{}", R"({"err":"el comando terminó sin respuesta"})"},
      {"boom", "{}", R"({"err":"roto"})"},
      {"Echo", "{}", R"({"err":"Command Echo not found"})"},
      {"echo%20", "{}", R"({"err":"Command echo  not found"})"},
      {"", "{}", R"({"err":"Command  not found"})"},
  };
  for (const auto& c : cases) {
    auto a = invoke(port, token, c.name, c.body);
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.body, c.expected) << c.name;
    EXPECT_EQ(a.headers["Content-Type"], "application/json");
    EXPECT_FALSE(a.headers.contains("Access-Control-Allow-Origin"));
  }
  auto wrong_method = http_request(port, http::verb::get, "/invoke/echo", "", {{"X-Plumwick-Token", token}});
  EXPECT_EQ(wrong_method.status, 405);
  auto no_asset = http_request(port, http::verb::get, "/", "", {{"X-Plumwick-Token", token}});
  EXPECT_EQ(no_asset.status, 404);
}

TEST_F(LoopbackServerTest, RefusesWithoutTokenHostOrOriginAndRunsNothing) {
  std::string other = token;
  other.back() = other.back() == '0' ? '1' : '0';
  std::string own_host = "127.0.0.1:" + std::to_string(port);
  std::string own_origin = "http://" + own_host;
  using H = std::map<std::string, std::string>;
  const std::pair<std::string, H> refused[] = {
      {"no token", H{}},
      {"wrong token", H{{"X-Plumwick-Token", other}}},
      {"short token", H{{"X-Plumwick-Token", token.substr(0, 63)}}},
      {"empty token", H{{"X-Plumwick-Token", " "}}},
      {"localhost", H{{"X-Plumwick-Token", token}, {"Host", "localhost:" + std::to_string(port)}}},
      {"other port", H{{"X-Plumwick-Token", token}, {"Host", "127.0.0.1:1"}}},
      {"no host", H{{"X-Plumwick-Token", token}, {"Host", ""}}},
      {"foreign origin", H{{"X-Plumwick-Token", token}, {"Origin", "http://evil.example"}}},
      {"null origin", H{{"X-Plumwick-Token", token}, {"Origin", "null"}}},
      {"https origin", H{{"X-Plumwick-Token", token}, {"Origin", "https://" + own_host}}},
  };
  for (const auto& [what, headers] : refused) {
    auto a = http_request(port, http::verb::post, "/invoke/echo", "{}", headers);
    EXPECT_EQ(a.status, 403) << what;
    // The page and its files need no token (a browser cannot attach it),
    // but Host and Origin are checked for them too.
    auto asset = http_request(port, http::verb::get, "/", "", headers);
    bool token_case = what.find("token") != std::string::npos;
    EXPECT_EQ(asset.status, token_case ? 404 : 403) << what;
  }
  EXPECT_EQ(sink.calls, 0);

  auto with_origin = http_request(port, http::verb::post, "/invoke/echo", "{}",
                                  {{"X-Plumwick-Token", token}, {"Origin", own_origin}});
  EXPECT_EQ(with_origin.status, 200);
  auto query_token = http_request(port, http::verb::post, "/invoke/echo?t=" + token, "{}", {});
  EXPECT_EQ(query_token.status, 200);
  EXPECT_EQ(sink.calls, 2);
}

TEST_F(LoopbackServerTest, EventsReachEveryClientAndSlowClientsAreDropped) {
  WsClient refused;
  EXPECT_FALSE(refused.connect(port, "/events?t=" + std::string(64, 'a')));
  WsClient foreign;
  EXPECT_FALSE(foreign.connect(port, "/events?t=" + token, {{"Origin", "http://evil.example"}}));

  WsClient a, b;
  ASSERT_TRUE(a.connect(port, "/events?t=" + token));
  ASSERT_TRUE(b.connect(port, "/events?t=" + token, {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}));
  for (int i = 0; i < 100 && server->client_count() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server->client_count(), 2u);
  server->broadcast(R"({"event":"ws","payload":1})");
  server->broadcast(R"({"event":"ws","payload":2})");
  EXPECT_EQ(a.read(), R"({"event":"ws","payload":1})");
  EXPECT_EQ(a.read(), R"({"event":"ws","payload":2})");
  EXPECT_EQ(b.read(), R"({"event":"ws","payload":1})");

  // Nobody reads: the queue of 4 fills behind the socket buffers and the
  // server lets both clients go instead of growing without bound.
  std::string big(1 << 20, 'x');
  for (int i = 0; i < 200 && server->client_count() > 0; ++i) {
    server->broadcast("\"" + big + "\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(server->client_count(), 0u);
}

TEST(LoopbackTokenTest, TokensAreLongRandomAndComparedExactly) {
  std::string a = make_token(), b = make_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(token_equals(a, a));
  EXPECT_FALSE(token_equals(a, b));
  EXPECT_FALSE(token_equals(a, a.substr(1)));
  EXPECT_FALSE(token_equals("", ""));
  EXPECT_EQ(json_quote("a\"\\\n\x01é"), "\"a\\\"\\\\\\n\\u0001é\"");
}

}  // namespace
}  // namespace plumwick::desktop::shell
