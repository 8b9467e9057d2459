/*
 * Runs the sync test server as a child process and sends it HTTPS requests from the test.
 * ServerProcess forks the binary with its stdout on a pipe and reads one JSON line, which supplies
 * the port and pin that a TestClient is built with. TestClient connects on the first call and
 * keeps that connection for later ones. A failed write or read, or an answer that ends keep-alive,
 * drops the connection, and the next call opens a new one. Calls block the calling thread.
 */
#include "engine/sync/testing/fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "crdt/json/json.h"
#include "engine/sync/testing/tls_identity.h"

namespace plumwick::sync_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::string server_binary() { return PLUMWICK_SYNC_TEST_SERVER; }

namespace {

// A socket bound to a free port of 127.0.0.1 that never listens. Both it
// and the server's listener allow the address to be reused, so the server
// binds the same port; a port taken with port 0 is never one already bound.
Result<std::pair<Fd, std::uint16_t>> reserve_port() {
  // Close-on-exec keeps the reservation out of the server process, so it ends with the parent's
  // Fd.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return err("socket failed");
  const int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address asks for port 0, so the kernel picks one and getsockname writes it back into
  // `addr`. SO_REUSEADDR has to be set before bind to count for it.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return err("no free port");
  return std::pair{std::move(fd), ntohs(addr.sin_port)};
}

bool names_port(const std::vector<std::string>& args) { return std::ranges::find(args, "--port") != args.end(); }

}  // namespace

Result<std::unique_ptr<ServerProcess>> ServerProcess::start(const std::vector<std::string>& args) {
  auto p = std::make_unique<ServerProcess>();
  // Keeps the caller's own arguments, without the port chosen below; restart adds the port itself.
  p->args_ = args;
  std::vector<std::string> launched = args;
  if (!names_port(args)) {
    auto [hold, port] = PW_TRY(reserve_port());
    p->port_hold_ = std::move(hold);
    launched.push_back("--port");
    launched.push_back(std::to_string(port));
  }
  PW_TRY(p->launch(launched));
  return p;
}

Result<void> ServerProcess::restart() {
  // The old server must be gone before the new one can listen on the same port.
  stop();
  std::vector<std::string> args = args_;
  // Removes "--port" together with its value: {"--state", "s", "--port", "7000"} becomes
  // {"--state", "s"}, and the port in use is appended after that.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--port") args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  args.push_back("--port");
  args.push_back(std::to_string(port));
  return launch(args);
}

Result<void> ServerProcess::launch(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return err("pipe failed");
  const std::string bin = server_binary();
  std::vector<std::string> argv_s{bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_s, which must not change before execv. Both are
  // built before the fork, so the child need not allocate memory.
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return err("fork failed");
  if (pid == 0) {
    // A test that dies leaves no server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect sends no signal any more; the changed parent id
    // shows that case.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(bin.c_str(), argv.data());
    // Reached only when execv fails. The parent then reads an empty line and reports that there
    // was no start line.
    _exit(127);
  }
  // With this copy of the write end open, the read below would never see end of file if the child
  // died early.
  close(out[1]);
  // Set before the start line is checked, so that the destructor still stops a child whose line
  // was bad.
  pid_ = pid;
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  auto v = json::parse(line);
  const json::Object* o = v ? v->as_object() : nullptr;
  // Bad JSON, a missing member and a wrong type all give an empty string; for "url" that becomes
  // the error below.
  auto text = [&](std::string_view k) {
    const json::Value* m = o ? o->find(k) : nullptr;
    return m && m->is_string() ? *m->string_ptr() : std::string();
  };
  url = text("url");
  pin = text("pin");
  bootstrap = text("bootstrap");
  admin = text("admin");
  const std::size_t colon = url.rfind(':');
  if (url.empty() || colon == std::string::npos) return err("no start line from the server: " + line);
  port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
  return {};
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::stop() {
  if (pid_ < 0) return true;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // The child is reaped and its id may be reused, so a second stop or crash must not signal it.
  pid_ = -1;
  // A child ended by a signal counts as false, even by SIGTERM itself.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ServerProcess::crash() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give an empty string.
std::string TestResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return {};
}

struct TestClient::Impl {
  std::uint16_t port;
  std::string pin;
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  // Declared after `io` and `tls`, so it is destroyed before them.
  std::optional<ssl::stream<tcp::socket>> stream;
  beast::flat_buffer buffer;

  Result<void> connect() {
    // A TLS stream cannot be used for a second connection, so each connect builds a new one.
    stream.emplace(io, tls);
    beast::error_code ec;
    stream->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return err("connect: " + ec.message());
    stream->handshake(ssl::stream_base::client, ec);
    if (ec) return err("handshake: " + ec.message());
    // Accept only the pinned certificate.
    X509* cert = SSL_get1_peer_certificate(stream->native_handle());
    const std::string fp = cert ? fingerprint_of(cert) : std::string();
    // SSL_get1_peer_certificate handed over a reference, released here; a null is fine for
    // X509_free.
    X509_free(cert);
    if (fp != pin) return err("certificate_mismatch: " + fp);
    // Bytes left from an earlier connection would be parsed as the start of the next answer.
    buffer.clear();
    return {};
  }
};

TestClient::TestClient(std::uint16_t port, std::string pin) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->pin = std::move(pin);
  // The library's chain check is off because connect compares the certificate's fingerprint with
  // the pin.
  impl_->tls.set_verify_mode(ssl::verify_none);
}
TestClient::~TestClient() = default;
TestClient::TestClient(TestClient&&) noexcept = default;

Result<TestResponse> TestClient::call(std::string_view method, std::string_view target, std::string_view body,
                                      std::string_view token,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      std::string_view content_type) {
  if (!impl_->stream) PW_TRY(impl_->connect());
  http::request<http::string_body> req{http::string_to_verb(method), std::string(target), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
  req.set("X-Plumwick-Protocol", "2");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + std::string(token));
  // set replaces, so a caller's header overrides the protocol or authorization value set above.
  for (const auto& [k, v] : headers) req.set(k, v);
  if (!body.empty()) {
    req.set(http::field::content_type, content_type);
    req.body() = std::string(body);
  }
  req.keep_alive(true);
  req.prepare_payload();
  beast::error_code ec;
  http::write(*impl_->stream, req, ec);
  if (ec) {
    // The request is not sent again: the caller sees the error, and the next call starts on a new
    // connection.
    impl_->stream.reset();
    return err("write: " + ec.message());
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(256u << 20);
  // An answer to HEAD may state a length but carries no body; without this the read would wait for
  // one.
  if (method == "HEAD") parser.skip(true);
  http::read(*impl_->stream, impl_->buffer, parser, ec);
  if (ec) {
    impl_->stream.reset();
    return err("read: " + ec.message());
  }
  auto& res = parser.get();
  TestResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  if (!res.keep_alive()) impl_->stream.reset();
  return out;
}

}  // namespace plumwick::sync_test
