#include "desktop/cmd_files/bookmark_fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "desktop/tests/state_fixture.h"

namespace plumwick::desktop {
namespace bookmark_fetch_test {

using namespace std::chrono_literals;

// A small HTTP server on 127.0.0.1: one canned answer per path; "/endless"
// sends HTML until the client goes away and counts what it sent.
class LocalServer {
 public:
  explicit LocalServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_.load(); }
  std::size_t endless_sent() const { return endless_sent_.load(); }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      ++requests_;
      const auto sp = req.find(' ');
      const std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      if (path == "/endless") {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<title>Sin fin</title>";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(16384, 'x');
        while (!stop_) {
          const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          endless_sent_ += static_cast<std::size_t>(n);
        }
      } else if (auto it = answers_.find(path); it != answers_.end()) {
        ::send(c, it->second.data(), it->second.size(), MSG_NOSIGNAL);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  std::map<std::string, std::string> answers_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::size_t> endless_sent_{0};
  std::thread thread_;
};

std::string answer(std::string_view status, std::string_view type, const std::string& body,
                   const std::string& extra = "") {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
  out += extra + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

// Reaches the test server only: loopback on its one port.
BookmarkFetch only_port(uint16_t port) {
  BookmarkFetch how;
  how.timeout = 3s;
  how.allowed = [port](const sockaddr* a) {
    if (a->sa_family != AF_INET) return false;
    auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(in->sin_port) == port;
  };
  return how;
}

TEST(BookmarkAddress, OnlyPublicAddresses) {
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return is_public_address(reinterpret_cast<sockaddr*>(&a));
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    return is_public_address(reinterpret_cast<sockaddr*>(&a));
  };
  for (const char* refused : {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                              "169.254.169.254", "0.0.0.0", "100.64.0.1", "224.0.0.1", "255.255.255.255"})
    EXPECT_FALSE(v4(refused)) << refused;
  for (const char* allowed : {"8.8.8.8", "172.32.0.1", "93.184.216.34", "100.128.0.1"}) EXPECT_TRUE(v4(allowed)) << allowed;
  for (const char* refused : {"::1", "::", "fe80::1", "fd00::1", "fc12::3", "ff02::1", "::ffff:127.0.0.1",
                              "::ffff:10.0.0.1", "64:ff9b::a00:1", "2002:c0a8:101::1", "2001:db8::1"})
    EXPECT_FALSE(v6(refused)) << refused;
  for (const char* allowed : {"2606:4700::1111", "::ffff:8.8.8.8", "2002:808:808::1"}) EXPECT_TRUE(v6(allowed)) << allowed;
}

TEST(BookmarkFetch, ReadsPreviewsOfHtmlAnswersOnly) {
  std::string big = "<html><head><title>Grande</title><meta name=description content=Hola></head><body>" +
                    std::string(kBookmarkReadLimit - 83, 'a');
  big += "\xC3\xA9 and more after the limit";  // the limit falls inside "é"
  LocalServer server({
      {"/title", answer("200 OK", "text/html; charset=utf-8", "<html><title> A &amp; B </title></html>")},
      {"/bare", answer("200 OK", "application/xhtml+xml", "<p>nothing</p>")},
      {"/missing", answer("404 Not Found", "text/html", "<title>No</title>")},
      {"/json", answer("200 OK", "application/json", R"({"title":"x"})")},
      {"/untyped", answer("200 OK", "", "<title>x</title>")},
      {"/big", answer("200 OK", "text/html", big)},
      {"/hop", answer("302 Found", "text/html", "", "Location: /title\r\n")},
      {"/ftp", answer("302 Found", "text/html", "", "Location: ftp://127.0.0.1/x\r\n")},
  });
  const BookmarkFetch how = only_port(server.port());

  auto title = fetch_page_meta(server.url("/title"), how);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->title, "A & B");
  EXPECT_FALSE(title->description);

  auto bare = fetch_page_meta(server.url("/bare"), how);
  ASSERT_TRUE(bare);  // HTML without metadata is still an answer
  EXPECT_FALSE(bare->title);
  EXPECT_FALSE(bare->description);

  for (const char* path : {"/missing", "/json", "/untyped", "/ftp"}) EXPECT_FALSE(fetch_page_meta(server.url(path), how)) << path;

  auto hop = fetch_page_meta(server.url("/hop"), how);
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->title, "A & B");

  auto capped = fetch_page_meta(server.url("/big"), how);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->title, "Grande");
  EXPECT_EQ(capped->description, "Hola");

  // Nothing is asked of anything but http(s) addresses written in lower case.
  const int before = server.requests();
  for (std::string url : {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/title",
                          "127.0.0.1:" + std::to_string(server.port()) + "/title", std::string("file:///etc/passwd")})
    EXPECT_FALSE(fetch_page_meta(url, how)) << url;
  EXPECT_EQ(server.requests(), before);
}

TEST(BookmarkFetch, RefusesLoopbackAndStopsReadingAtTheLimit) {
  LocalServer server({{"/title", answer("200 OK", "text/html", "<title>Local</title>")}});
  LocalServer other({{"/title", answer("200 OK", "text/html", "<title>Otro</title>")}});
  // The real check refuses the loopback server, so nothing reaches it.
  EXPECT_FALSE(fetch_page_meta(server.url("/title")));
  EXPECT_FALSE(fetch_page_meta("http://localhost:" + std::to_string(server.port()) + "/title"));
  EXPECT_EQ(server.requests(), 0);

  // A redirect to an address the check refuses is not followed.
  LocalServer hop({{"/go", answer("302 Found", "text/html", "", "Location: " + other.url("/title") + "\r\n")}});
  EXPECT_FALSE(fetch_page_meta(hop.url("/go"), only_port(hop.port())));
  EXPECT_EQ(other.requests(), 0);

  // An endless page is read up to the limit, not to the time-out.
  LocalServer endless({});
  const auto start = std::chrono::steady_clock::now();
  auto meta = fetch_page_meta(endless.url("/endless"), only_port(endless.port()));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "Sin fin");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(BookmarkFetch, CommandAnswersNullOrThePreview) {
  testing::StateFixture fx;
  auto table = build_command_table();
  auto call = [&](json::Value args) { return fx.shell.invoke_wait("fetch_bookmark", std::move(args)); };
  fx.shell.set_invoke_handler(make_dispatcher(*fx.st, table));
  json::Object bad;
  bad.insert("url", json::Value("ftp://example.org/"));
  auto none = call(json::Value(bad));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ok);
  EXPECT_TRUE(none->value.is_null());
  auto missing = call(json::Value(json::Object{}));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
}

}  // namespace bookmark_fetch_test
}  // namespace plumwick::desktop
