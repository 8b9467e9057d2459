#include "engine/sync/testing/http_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <string>
#include <utility>

#include "engine/sync/testing/answer_faults.h"
#include "engine/sync/testing/live_endpoint.h"

namespace plumwick::sync_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 64u << 20;
constexpr std::size_t kReadRoom = 64u << 10;
constexpr std::size_t kKeptBody = 1u << 20;

Response fault_response(const Fault& f) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!f.retry_after.empty()) headers.emplace_back("Retry-After", f.retry_after);
  if (f.kind == "status") return {f.status, f.content_type, f.body, false, std::move(headers)};
  if (f.kind == "html503")
    return {503, "text/html", "<html><body><h1>503 Service Unavailable</h1></body></html>", false,
            std::move(headers)};
  if (f.kind == "empty200") return {200, "application/json", "", false};
  if (f.kind == "badutf8") return {200, "application/json", "{\"code\":\"\xff\xfe\xc3\"}", false};
  if (f.kind == "info404") return Response::error(404, "not_found", "not_found");
  if (f.kind == "info_v1") return Response::json("[1]");
  return Response::error(500, "internal", "unknown fault");
}

}  // namespace

struct HttpServer::Impl {
  const Router& router;
  FaultTable& faults;
  RequestLog& log;
  std::mutex& state_lock;
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Live sockets run their asynchronous work on `io`, on this thread.
  LiveEndpoint* live = nullptr;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> live_work;
  std::thread live_thread;
  std::atomic<bool> stopping{false};

  Impl(const Router& r, FaultTable& f, RequestLog& l, std::mutex& m) : router(r), faults(f), log(l), state_lock(m) {}

  void accept_loop() {
    while (!stopping) {
      beast::error_code ec;
      tcp::socket sock = acceptor.accept(ec);
      if (ec) {
        if (stopping) return;
        continue;
      }
      std::thread([this, s = std::move(sock)]() mutable { serve(std::move(s)); }).detach();
    }
  }

  // `began`: when the handler took the route lock (its wait for the lock,
  // and a scripted delay, are not the server's own time), left as it is
  // when no handler runs.
  Response dispatch(Request& req, std::string& key, std::chrono::steady_clock::time_point& began) {
    bool path_known = false;
    Router::Match m = router.match(req.method, req.path, &path_known);
    key = m.key;
    req.params = std::move(m.params);
    const bool admin = req.path.starts_with("/admin/");
    bool drop_answer = false, cut_answer = false;
    std::int64_t late_ms = 0;
    std::optional<Fault> alter;
    if (auto f = admin ? std::nullopt : faults.take(key)) {
      if (f->kind == "drop") return {0, "", "", true};
      if (is_answer_fault(f->kind)) {
        alter = std::move(f);
      } else if (f->kind == "drop_after") {
        drop_answer = true;
      } else if (f->kind == "truncate") {
        cut_answer = true;
      } else if (f->kind == "late") {
        late_ms = f->delay_ms;
      } else if (f->kind == "delay") {
        std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
      } else if (f->kind == "hold") {
        faults.hold(std::chrono::milliseconds(f->delay_ms > 0 ? f->delay_ms : 60000));
      } else if (f->kind == "reject_changes") {
        if (key == "POST /v2/spaces/{space}/changes") return rejected_changes(*f, req);
      } else if ((f->kind != "info404" && f->kind != "info_v1") || key == "GET /v2/info") {
        return fault_response(*f);
      }
    }
    if (!m.handler) {
      if (path_known) return Response::error(405, "method_not_allowed", "method not allowed");
      return Response::error(404, "not_found", "not_found");
    }
    Response res;
    {
      std::lock_guard lock(state_lock);
      if (stopping) return {0, "", "", true};
      began = std::chrono::steady_clock::now();
      res = (*m.handler)(req);
    }
    if (req.unlocked) res = std::exchange(req.unlocked, nullptr)();
    if (drop_answer) return {0, "", "", true};
    res.truncate = cut_answer;
    if (alter) alter_answer(*alter, res);
    if (late_ms > 0) {
      // A scripted wait: not the server's own time either.
      const auto waited = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
      began += std::chrono::steady_clock::now() - waited;
    }
    return res;
  }

  // The `size` bytes of a body: those the header's read already took, then
  // the rest from the stream into the body's own memory. False when the
  // connection ended first.
  static bool read_body(ssl::stream<tcp::socket>& stream, beast::flat_buffer& buffer, std::size_t size,
                        std::string& body) {
    beast::error_code ec;
    // The room the operation is handed may be more than `size` (GCC 12's
    // library passes a grown capacity), so it fills `size` bytes only.
    body.resize_and_overwrite(size, [&](char* out, std::size_t) {
      std::size_t got = asio::buffer_copy(asio::buffer(out, size), buffer.data());
      buffer.consume(got);
      while (got < size && !ec) got += stream.read_some(asio::buffer(out + got, size - got), ec);
      return got;
    });
    return body.size() == size;
  }

  void serve(tcp::socket sock) {
    const std::uint64_t id = log.connection_opened();
    if (auto f = faults.take_connection_fault()) {
      if (f->kind == "refuse") {
        beast::error_code ec;
        sock.close(ec);
        return;
      }
      // "hang": hold the connection open and answer nothing until the peer
      // gives up or the server stops.
      char byte;
      beast::error_code ec;
      while (!stopping) {
        sock.read_some(asio::buffer(&byte, 1), ec);
        if (ec) return;
      }
      return;
    }
    // An answer goes out as two TLS records (head, then body): with Nagle's
    // rule the second would wait for the client's delayed acknowledgement,
    // about 40 ms per answer on a kept connection.
    beast::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);  // a failure leaves answers slower, not wrong
    ssl::stream<tcp::socket> stream(std::move(sock), tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    log.handshake_done();
    // Room for 64 KiB from the start: the parser reads as much as the buffer
    // has room for, so a small buffer would take a body of megabytes about
    // a kilobyte per TLS read.
    beast::flat_buffer buffer;
    buffer.reserve(kReadRoom);
    // The largest request body this connection received, kept for the next
    // one: blob chunks are megabytes each, and fresh memory for each costs a
    // page fault per page.
    std::string spare;
    const auto keep = [](std::string& body, std::string& into) {
      if (body.capacity() > into.capacity() && body.capacity() >= kKeptBody) into = std::move(body);
    };
    // The same for the answers' bodies: offered to each handler, and taken
    // back when unused or once the answer went out.
    std::string answer_spare;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.get().body() = std::exchange(spare, std::string());
      parser.get().body().clear();
      http::read_header(stream, buffer, parser, ec);
      if (ec) break;
      const boost::optional<std::uint64_t> length = parser.content_length();
      if (length && *length > kBodyLimit) break;
      if (!parser.is_done() && length && *length >= kKeptBody) {
        // A large body of known length (a blob chunk) is read straight
        // into its string rather than through the parser's buffer.
        if (!read_body(stream, buffer, static_cast<std::size_t>(*length), parser.get().body())) break;
      } else {
        http::read(stream, buffer, parser, ec);
        if (ec) break;
      }
      auto& msg = parser.get();
      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      const std::size_t q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = parse_query(std::string_view(req.target).substr(q + 1));
      for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = std::move(msg.body());
      req.answer_room = std::exchange(answer_spare, std::string());
      std::string key;
      auto began = std::chrono::steady_clock::now();
      Response res = dispatch(req, key, began);
      const auto answer_us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
      if (!req.path.starts_with("/admin/")) log.add(id, req, key, answer_us);
      req.unlocked = nullptr;  // done with the request's body
      keep(req.body, spare);
      keep(req.answer_room, answer_spare);
      if (res.drop) break;
      if (res.status == 101) {
        if (live && beast::websocket::is_upgrade(msg)) {
          live->take(std::move(stream), parser.release());
          return;
        }
        res = Response::error(426, "upgrade_required", "this route is a WebSocket");
      }
      http::response<http::string_body> out{static_cast<http::status>(res.status), msg.version()};
      out.set(http::field::server, "plumwick-sync-test");
      if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
      for (const auto& [name, value] : res.headers) out.set(name, value);
      out.keep_alive(msg.keep_alive());
      if (req.method == "HEAD") {
        out.content_length(res.body.size());
      } else {
        out.body() = std::move(res.body);
        out.prepare_payload();
      }
      http::serializer<false, http::string_body> sr{out};
      if (res.truncate) {
        // The head promises the whole body; half of it arrives.
        http::write_header(stream, sr, ec);
        if (!ec) asio::write(stream, asio::buffer(out.body().data(), out.body().size() / 2), ec);
        break;
      }
      if (req.method == "HEAD")
        http::write_header(stream, sr, ec);
      else
        http::write(stream, sr, ec);
      keep(out.body(), answer_spare);
      if (ec || !msg.keep_alive()) break;
    }
    stream.shutdown(ec);
  }
};

HttpServer::HttpServer(const Router& router, FaultTable& faults, RequestLog& log, std::mutex& state_lock)
    : impl_(std::make_unique<Impl>(router, faults, log, state_lock)) {}

HttpServer::~HttpServer() { stop(); }

Result<std::uint16_t> HttpServer::start(std::uint16_t port, const TlsIdentity& identity) {
  beast::error_code ec;
  impl_->tls.use_certificate_chain(asio::buffer(identity.cert_pem), ec);
  if (!ec) impl_->tls.use_private_key(asio::buffer(identity.key_pem), ssl::context::pem, ec);
  if (ec) return err("TLS set-up failed: " + ec.message());
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  const std::uint16_t bound = impl_->acceptor.local_endpoint().port();
  impl_->live_work.emplace(impl_->io.get_executor());
  impl_->live_thread = std::thread([this] { impl_->io.run(); });
  impl_->thread = std::thread([this] { impl_->accept_loop(); });
  return bound;
}

void HttpServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  impl_->faults.release_holds();
  // shutdown() wakes the blocked accept(); the thread then sees `stopping`.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (impl_->thread.joinable()) impl_->thread.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
  if (impl_->live) impl_->live->close_all();
  impl_->live_work.reset();
  if (impl_->live_thread.joinable()) impl_->live_thread.join();
}

void HttpServer::set_live(LiveEndpoint* live) { impl_->live = live; }

}  // namespace plumwick::sync_test
