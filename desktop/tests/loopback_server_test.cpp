#include "desktop/shell/loopback_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/panic.h"
#include "desktop/tests/http_client.h"

namespace plumwick::desktop::shell {
namespace loopback_server_test {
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

// A connection for requests the test client cannot shape (a header without
// its body, a body past the limit, no request at all); reads wait up to 3 s.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval wait{3, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~RawConnection() { ::close(fd_); }
  // False when the server cut the connection while it was sent.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // What arrives until the server closes (or 3 s pass): "" when nothing did.
  std::string receive() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
    closed_ = n == 0 || (n < 0 && errno == ECONNRESET);
    return all;
  }
  // The first answer's header and as much of its body as came with it
  // (all of a short answer): "" when none came within 3 s.
  std::string receive_answer() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while (all.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd_, buf, sizeof buf, 0)) > 0)
      all.append(buf, static_cast<size_t>(n));
    return all;
  }
  // True when the server closed the connection within 3 s.
  bool closed() {
    receive();
    return closed_;
  }

 private:
  int fd_;
  bool closed_ = false;
};

// The inodes of the sockets whose local port is `port` (the listener and the
// connections it accepted), from the kernel's table.
std::set<std::string> server_socket_inodes(uint16_t port) {
  std::set<std::string> out;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.size() > 5 && std::stoul(local.substr(local.size() - 4), nullptr, 16) == port) out.insert(inode);
  }
  return out;
}

// The socket inodes among the open files of process `pid`.
std::set<std::string> socket_inodes_of(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(ServerOptions options) {
    if (server) server->stop();
    options.token = make_token();
    options.max_queued_events = 4;
    token = options.token;
    auto s = LoopbackServer::start(std::move(options), sink);
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    port = server->port();
  }
  std::string post_header(std::string_view name, std::string_view extra) const {
    return fmt::format("POST /invoke/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", name, port, extra);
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

TEST_F(LoopbackServerTest, RefusesOnTheHeaderAndAnswersOversizedBodies) {
  // Refused on its header: the 10 MB the header announces are never waited for.
  RawConnection stranger(port);
  ASSERT_TRUE(stranger.send(post_header("echo", "Content-Length: 10000000\r\n")));
  EXPECT_TRUE(stranger.receive().starts_with("HTTP/1.1 403 ")) << "no answer before the body";
  RawConnection announced(port);
  ASSERT_TRUE(announced.send(post_header("echo", fmt::format("X-Plumwick-Token: {}\r\nContent-Length: {}\r\n",
                                                             token, (64u << 20) + 1))));
  EXPECT_TRUE(announced.receive().starts_with("HTTP/1.1 413 "));

  // Bodies past the limit, of a known length or chunked, sent whole: the
  // client sees the 413, not a connection cut under it.
  ServerOptions small;
  small.max_body_bytes = 1024;
  start(std::move(small));
  const std::string big(4 << 20, 'x');
  RawConnection sized(port);
  EXPECT_TRUE(sized.send(post_header("echo", fmt::format("X-Plumwick-Token: {}\r\nContent-Length: {}\r\n",
                                                         token, big.size())) + big));
  EXPECT_TRUE(sized.receive().starts_with("HTTP/1.1 413 "));
  RawConnection chunked(port);
  std::string chunks;
  for (int i = 0; i < 64; ++i) chunks += fmt::format("{:x}\r\n{}\r\n", 4096, big.substr(0, 4096));
  EXPECT_TRUE(chunked.send(post_header("echo", fmt::format("X-Plumwick-Token: {}\r\nTransfer-Encoding: chunked\r\n",
                                                           token)) + chunks + "0\r\n\r\n"));
  EXPECT_TRUE(chunked.receive().starts_with("HTTP/1.1 413 "));
  EXPECT_EQ(sink.calls, 0);

  // Within the limit all is as before; every answer forbids framing and referrers.
  auto a = invoke(port, token, "echo", std::string(R"({"a":")") + std::string(1000, 'y') + "\"}");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["X-Frame-Options"], "DENY");
  EXPECT_EQ(a.headers["Referrer-Policy"], "no-referrer");
  auto refused = http_request(port, http::verb::get, "/", "", {{"Host", "evil.test"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.headers["X-Frame-Options"], "DENY");
}

TEST_F(LoopbackServerTest, CapsConnectionsAndClosesIdleOnes) {
  ServerOptions options;
  options.max_connections = 4;
  options.idle_timeout = std::chrono::milliseconds(300);
  start(std::move(options));
  // Event clients count too, and stay while they answer pings.
  WsClient a, b, c;
  ASSERT_TRUE(a.connect(port, "/events?t=" + token));
  ASSERT_TRUE(b.connect(port, "/events?t=" + token));
  ASSERT_TRUE(c.connect(port, "/events?t=" + token));
  // A connection that showed the token keeps its place while it waits for
  // its next request.
  auto idle = std::make_unique<RawConnection>(port);
  ASSERT_TRUE(idle->send(post_header("echo", fmt::format("X-Plumwick-Token: {}\r\nContent-Length: 2\r\n", token)) + "{}"));
  ASSERT_TRUE(idle->receive_answer().starts_with("HTTP/1.1 200 "));
  RawConnection fifth(port);
  auto start_wait = std::chrono::steady_clock::now();
  EXPECT_TRUE(fifth.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - start_wait, std::chrono::seconds(1)) << "closed at once";
  EXPECT_TRUE(http_request(port, http::verb::post, "/invoke/echo", "{}", {{"X-Plumwick-Token", token}})
                  .body.starts_with("transport: "));

  // The connection that sends nothing more is closed after the idle time;
  // its place serves again.
  EXPECT_TRUE(idle->closed());
  idle.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(invoke(port, token, "echo").status, 200);
  EXPECT_EQ(server->client_count(), 3u);
}

// Connections that send nothing cannot keep a command from its answer: an
// arriving connection takes the place of the one that has waited longest for
// a header, and a connection that showed the token keeps its own.
TEST_F(LoopbackServerTest, AFloodOfIdleConnectionsLeavesRoomForCommands) {
  RawConnection known(port);
  const std::string echo =
      post_header("echo", fmt::format("X-Plumwick-Token: {}\r\nContent-Length: 2\r\n", token)) + "{}";
  ASSERT_TRUE(known.send(echo));
  ASSERT_TRUE(known.receive_answer().starts_with("HTTP/1.1 200 "));
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 400; ++i) flood.push_back(std::make_unique<RawConnection>(port));

  const auto sent = std::chrono::steady_clock::now();
  auto answer = invoke(port, token, "echo", R"({"a":1})");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"ok":{"a":1}})");
  ASSERT_TRUE(known.send(echo));
  EXPECT_TRUE(known.receive_answer().starts_with("HTTP/1.1 200 "));
  // The oldest of the flood were closed, the newest still wait.
  EXPECT_TRUE(flood.front()->closed());
}

TEST_F(LoopbackServerTest, AProgramStartedMeanwhileHoldsNeitherThePortNorAConnection) {
  // A connection accepted and answered, then a program started as the
  // window starts its web processes: it inherits every descriptor not closed
  // on exec.
  WsClient events;
  ASSERT_TRUE(events.connect(port, "/events?t=" + token));
  ASSERT_EQ(invoke(port, token, "echo").status, 200);
  pid_t child = 0;
  char sleep_exe[] = "/bin/sleep", seconds[] = "60";
  char* argv[] = {sleep_exe, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep_exe, nullptr, nullptr, argv, environ), 0);
  const std::set<std::string> ours = server_socket_inodes(port);
  std::vector<std::string> held;
  for (const std::string& inode : socket_inodes_of(child))
    if (ours.contains(inode)) held.push_back(inode);
  EXPECT_TRUE(held.empty()) << held.size() << " of the server's sockets in the started program";

  // The server gone, its port is free again while the program still runs.
  const uint16_t was = port;
  server->stop();
  server.reset();
  ServerOptions again;
  again.port = was;
  again.token = make_token();
  auto restarted = LoopbackServer::start(std::move(again), sink);
  EXPECT_TRUE(restarted) << restarted.error().message;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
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

}  // namespace loopback_server_test
}  // namespace plumwick::desktop::shell
