// The server's core through raw HTTPS calls: the start line, the pin, the
// bootstrap code, the request log, the scripted faults and the port of a
// stopped server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "crdt/json/json.h"
#include "engine/crypto/pairing.h"
#include "engine/proto/server_info.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/test_accounts.h"

namespace plumwick::sync_test {
namespace server_core_test {

class ServerCore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = ServerProcess::start();
    ASSERT_TRUE(p) << p.error().message;
    server = std::move(*p);
  }
  TestClient client() { return TestClient(server->port, server->pin); }
  void fault(TestClient& c, const std::string& json) {
    auto r = c.call("POST", "/admin/faults", json, server->admin);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 204) << r->body;
  }
  std::unique_ptr<ServerProcess> server;
};

TEST_F(ServerCore, StartLineNamesTheServerItsPinAndABootstrapCode) {
  EXPECT_EQ(server->url, "https://127.0.0.1:" + std::to_string(server->port));
  EXPECT_EQ(server->pin.size(), 64u);
  EXPECT_FALSE(server->admin.empty());
  auto code = crypto::pairing::decode_pairing_code(server->bootstrap);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->servers, std::vector<std::string>{server->url});
  EXPECT_EQ(code->fingerprint, server->pin);
  EXPECT_FALSE(code->code.empty());
  EXPECT_FALSE(code->user_id);

  TestClient c = client();
  auto r = c.call("GET", "/v2/info");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->status, 200);
  auto info = proto::read<proto::ServerInfoV2>(std::string_view(r->body));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->protocols, std::vector<std::int64_t>{2});
  EXPECT_EQ(info->cert_sha256, server->pin);

  // A client pinned to another fingerprint is refused by its own check.
  TestClient wrong(server->port, std::string(64, '0'));
  auto w = wrong.call("GET", "/v2/info");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message.find("certificate_mismatch: " + server->pin), std::string::npos);
  EXPECT_TRUE(server->stop());
}

TEST_F(ServerCore, UnknownRoutesAndMethodsAreErrorBodies) {
  TestClient c = client();
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* code;
  } cases[] = {{"GET", "/v2/nothing", 404, "not_found"}, {"DELETE", "/v2/info", 405, "method_not_allowed"}};
  for (const Case& k : cases) {
    auto r = c.call(k.method, k.target);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, k.status) << k.target;
    auto v = json::parse(r->body);
    ASSERT_TRUE(v && v->as_object()) << r->body;
    EXPECT_EQ(v->as_object()->find("code")->as_string(), k.code);
  }
}

TEST_F(ServerCore, RequestLogCountsRequestsAndHidesSecrets) {
  TestClient c = client();
  ASSERT_TRUE(c.call("GET", "/v2/info", {}, "secret-token", {{"X-Plumwick-Invite-Auth", "c2VjcmV0"}}));
  ASSERT_TRUE(c.call("GET", "/v2/info?x=1"));
  TestClient other = client();
  ASSERT_TRUE(other.call("GET", "/v2/info"));

  auto log = c.call("GET", "/admin/requests", {}, server->admin);
  ASSERT_TRUE(log && log->status == 200);
  EXPECT_EQ(log->body.find("secret-token"), std::string::npos);
  EXPECT_EQ(log->body.find("c2VjcmV0"), std::string::npos);
  auto v = json::parse(log->body);
  ASSERT_TRUE(v);
  const json::Object& o = *v->as_object();
  EXPECT_EQ(o.find("handshakes")->as_i64(), 2);
  const json::Array& reqs = *o.find("requests")->as_array();
  ASSERT_EQ(reqs.size(), 3u);  // admin calls are not logged
  const json::Object& first = *reqs[0].as_object();
  EXPECT_EQ(first.find("route")->as_string(), "GET /v2/info");
  EXPECT_EQ(first.find("headers")->as_object()->find("Authorization")->as_string(), "<hidden>");
  EXPECT_EQ(reqs[1].as_object()->find("target")->as_string(), "/v2/info?x=1");
  EXPECT_EQ(reqs[2].as_object()->find("connection")->as_i64(), 2);

  // The admin routes need the admin token.
  for (const char* token : {"", "secret-token"}) {
    auto r = c.call("GET", "/admin/requests", {}, token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << token;
  }
}

TEST_F(ServerCore, ReplayAnswersTheLoggedReadsAgainWithTheirOwnHeaders) {
  TestClient c = client();
  const TestAccount account = create_account(c, crypto::pairing::decode_pairing_code(server->bootstrap)->code, "d1");
  ASSERT_FALSE(account.token.empty());
  ASSERT_TRUE(c.call("DELETE", "/admin/requests", {}, server->admin));
  // Two reads that need the caller's token, and a write, which is not
  // answered again.
  for (int i = 0; i < 2; ++i) {
    auto me = c.call("GET", "/v2/me", {}, account.token);
    ASSERT_TRUE(me && me->status == 200);
  }
  ASSERT_TRUE(c.call("PUT", "/v2/me/username", "{}", account.token));
  for (int round = 0; round < 2; ++round) {
    auto r = c.call("POST", "/admin/replay", {}, server->admin);
    ASSERT_TRUE(r && r->status == 200);
    auto v = json::parse(r->body);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["requests"].as_i64().value_or(-1), 2) << r->body;
    EXPECT_EQ((*v)["failed"].as_i64().value_or(-1), 0) << r->body;
    EXPECT_GT((*v)["answerUs"].as_i64().value_or(0), 0) << r->body;
  }
  // The replay is not logged, and the log shows no token.
  auto log = c.call("GET", "/admin/requests", {}, server->admin);
  ASSERT_TRUE(log && log->status == 200);
  EXPECT_EQ(log->body.find(account.token), std::string::npos);
  EXPECT_EQ((*json::parse(log->body))["requests"].as_array()->size(), 3u);
  auto r = c.call("POST", "/admin/replay", {}, "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(ServerCore, ScriptedFaultsShapeTheAnswer) {
  struct Case {
    const char* fault;
    int status;
    const char* content_type;
    std::string body;
  } cases[] = {
      {R"({"route":"GET /v2/info","kind":"status","status":418,"body":"{\"code\":\"Teapot\"}"})", 418,
       "application/json", R"({"code":"Teapot"})"},
      {R"({"route":"*","kind":"html503"})", 503, "text/html",
       "<html><body><h1>503 Service Unavailable</h1></body></html>"},
      {R"({"route":"GET /v2/info","kind":"empty200"})", 200, "application/json", ""},
      {R"({"route":"GET /v2/info","kind":"badutf8"})", 200, "application/json", "{\"code\":\"\xff\xfe\xc3\"}"},
      {R"({"route":"GET /v2/info","kind":"info404"})", 404, "application/json",
       R"({"code":"not_found","message":"not_found"})"},
      {R"({"route":"*","kind":"info_v1"})", 200, "application/json", "[1]"},
  };
  TestClient c = client();
  for (const Case& k : cases) {
    fault(c, std::string(k.fault).insert(1, "\"times\":1,"));
    auto r = c.call("GET", "/v2/info");
    ASSERT_TRUE(r) << k.fault;
    EXPECT_EQ(r->status, k.status) << k.fault;
    EXPECT_EQ(r->header("Content-Type"), k.content_type) << k.fault;
    EXPECT_EQ(r->body, k.body) << k.fault;
    // Used up after one answer.
    auto again = c.call("GET", "/v2/info");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << k.fault;
    EXPECT_NE(again->body, k.body) << k.fault;
  }

  // A "Retry-After" header with the fault's answer.
  fault(c, R"({"route":"GET /v2/info","kind":"status","status":429,"retryAfter":"3","times":1})");
  auto limited = c.call("GET", "/v2/info");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->header("Retry-After"), "3");

  // A fault of one route leaves the others alone; info faults touch /v2/info only.
  fault(c, R"({"route":"GET /v2/me","kind":"status","status":500,"times":1})");
  fault(c, R"({"route":"*","kind":"info404","times":1})");
  auto me = c.call("GET", "/v2/info");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 404);

  // Bad fault scripts are refused.
  for (const char* bad : {R"({"kind":"melt"})", R"({"route":"GET /v2/info","kind":"refuse"})",
                          R"({"kind":"status","status":42})", R"([{"kind":"drop"},{"kind":7}])"}) {
    auto r = c.call("POST", "/admin/faults", bad, server->admin);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
}

TEST_F(ServerCore, ConnectionFaultsRefuseHangAndDrop) {
  TestClient admin = client();
  // drop: the request is read, then the connection closes without an answer.
  fault(admin, R"({"route":"GET /v2/info","kind":"drop","times":1})");
  TestClient c = client();
  EXPECT_FALSE(c.call("GET", "/v2/info"));
  EXPECT_TRUE(c.call("GET", "/v2/info"));  // reconnects

  // truncate: the request is handled, half of the answer's body arrives,
  // and the connection closes.
  fault(admin, R"({"route":"GET /v2/info","kind":"truncate","times":1})");
  EXPECT_FALSE(c.call("GET", "/v2/info"));
  EXPECT_TRUE(c.call("GET", "/v2/info"));

  // refuse: a new connection closes before the TLS handshake.
  fault(admin, R"({"kind":"refuse","times":1})");
  TestClient refused = client();
  auto r = refused.call("GET", "/v2/info");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("handshake"), std::string::npos) << r.error().message;

  // delay: the answer comes after the delay.
  fault(admin, R"({"route":"GET /v2/info","kind":"delay","delayMs":150,"times":1})");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.call("GET", "/v2/info"));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));

  // hang: the server accepts and never answers; the log shows no handshake.
  fault(admin, R"({"kind":"hang","times":1})");
  auto before = admin.call("GET", "/admin/requests", {}, server->admin);
  ASSERT_TRUE(before);
  const auto handshakes = json::parse(before->body)->as_object()->find("handshakes")->as_i64();
  // The hung client's call ends when the server stops; it is joined before
  // the test ends, so that none of its TLS state is still being freed at exit.
  std::thread hung_client([port = server->port, pin = server->pin] {
    TestClient hung(port, pin);
    (void)hung.call("GET", "/v2/info");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto after = admin.call("GET", "/admin/requests", {}, server->admin);
  EXPECT_TRUE(after);
  if (after) {
    EXPECT_EQ(json::parse(after->body)->as_object()->find("handshakes")->as_i64(), handshakes);
  }
  EXPECT_TRUE(server->stop());
  hung_client.join();
}

// hold: the request waits, counted, while other requests are answered, and
// goes on once the faults are cleared.
TEST_F(ServerCore, AHeldRequestWaitsUntilTheFaultsAreCleared) {
  TestClient admin = client();
  const auto held = [&]() -> std::optional<std::int64_t> {
    auto r = admin.call("GET", "/admin/faults/held", {}, server->admin);
    if (!r || r->status != 200) return std::nullopt;
    return json::parse(r->body)->as_object()->find("held")->as_i64();
  };
  const auto until_held = [&](std::int64_t n) {
    for (int i = 0; i < 600 && held() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return held() == n;
  };
  EXPECT_EQ(held(), 0);

  fault(admin, R"({"route":"GET /v2/info","kind":"hold","times":1})");
  std::atomic<int> status{0};
  std::thread waiting([&, port = server->port, pin = server->pin] {
    TestClient c(port, pin);
    auto r = c.call("GET", "/v2/info");
    status = r ? r->status : -1;
  });
  EXPECT_TRUE(until_held(1));
  EXPECT_EQ(status, 0);
  auto other = client().call("GET", "/v2/info");
  EXPECT_TRUE(other && other->status == 200);
  EXPECT_EQ(status, 0);
  // Joined whatever failed above: the clear lets the held request go.
  EXPECT_TRUE(admin.call("DELETE", "/admin/faults", {}, server->admin));
  waiting.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(held(), 0);
}

// A stopped server is gone for its clients, and its port waits for its
// restart: a listener of another test cannot take it meanwhile.
TEST_F(ServerCore, AStoppedServersPortIsRefusedAndKeptForItsRestart) {
  const std::uint16_t port = server->port;
  const std::string pin = server->pin;
  ASSERT_TRUE(server->stop());
  auto gone = TestClient(port, pin).call("GET", "/v2/info");
  EXPECT_FALSE(gone);
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(other);
  ASSERT_TRUE(server->restart());
  EXPECT_EQ(server->port, port);
  EXPECT_TRUE(client().call("GET", "/v2/info"));
}

}  // namespace server_core_test
}  // namespace plumwick::sync_test
