/*
 * Opens a WebSocket over TLS to the test server's event endpoint and hands the received events to
 * a blocking caller. The connection is set up synchronously on the caller's thread; after that a
 * single I/O thread does all work on the stream. Its read loop puts parsed events into a queue,
 * from which the caller takes them under a mutex and condition variable. Calls that touch the
 * stream are posted to the I/O thread, so a test can use plain blocking calls.
 */
#include "engine/sync/testing/live_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "engine/sync/testing/tls_identity.h"

namespace plumwick::sync_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct TestSocket::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::optional<websocket::stream<ssl::stream<tcp::socket>>> ws;
  beast::flat_buffer in;
  // Keeps io.run() from returning while nothing is pending, as on a socket opened paused, so that
  // work posted later still runs.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;

  // Guards `events` and `closed`, which both threads use. The stream and the input buffer need no
  // lock, as only the I/O thread touches them once it runs.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<proto::EventV2> events;
  bool closed = false;

  // Each completed read starts the next, so one read at most is pending. A message that does not
  // parse is dropped and the loop goes on; an error ends it and wakes the waiting caller.
  void read() {
    ws->async_read(in, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        std::lock_guard lock(mu);
        closed = true;
        cv.notify_all();
        return;
      }
      auto e = proto::read<proto::EventV2>(beast::buffers_to_string(in.data()));
      in.consume(in.size());
      if (e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(*e));
        cv.notify_all();
      }
      read();
    });
  }
};

TestSocket::TestSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<TestSocket>> TestSocket::open(std::uint16_t port, const std::string& pin,
                                                     const std::string& token, Options options) {
  auto impl = std::make_unique<Impl>();
  impl->tls.set_verify_mode(ssl::verify_none);
  impl->ws.emplace(impl->io, impl->tls);
  auto& ws = *impl->ws;
  tcp::socket& sock = beast::get_lowest_layer(ws);
  beast::error_code ec;
  sock.open(tcp::v4(), ec);
  // Set before connecting because TCP settles its window scaling during the handshake.
  if (!ec && options.receive_buffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer), ec);
  if (!ec) sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return err("connect: " + ec.message());
  ws.next_layer().handshake(ssl::stream_base::client, ec);
  if (ec) return err("handshake: " + ec.message());
  X509* cert = SSL_get1_peer_certificate(ws.next_layer().native_handle());
  const std::string fp = cert ? fingerprint_of(cert) : std::string();
  X509_free(cert);
  // Stands in for the certificate check turned off above, and comes before the upgrade request
  // that carries the token.
  if (fp != pin) return err("certificate_mismatch: " + fp);
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.set(beast::http::field::authorization, "Bearer " + token);
    req.set("X-Plumwick-Protocol", "2");
  }));
  websocket::response_type res;
  ws.handshake(res, "127.0.0.1:" + std::to_string(port), "/v2/events", ec);
  if (ec) return err("upgrade refused: " + std::to_string(res.result_int()) + " " + res.body());
  impl->work.emplace(impl->io.get_executor());
  if (!options.paused) impl->read();
  // Started last, so the failures above can return without a running thread to join.
  impl->thread = std::thread([p = impl.get()] { p->io.run(); });
  return std::unique_ptr<TestSocket>(new TestSocket(std::move(impl)));
}

TestSocket::~TestSocket() {
  // Closing on the I/O thread ends a pending read with an error. With the work guard gone as well,
  // run() returns and the join completes.
  asio::post(impl_->io, [p = impl_.get()] {
    beast::error_code ec;
    beast::get_lowest_layer(*p->ws).close(ec);
  });
  impl_->work.reset();
  impl_->thread.join();
}

Result<void> TestSocket::send_text(std::string text) {
  // `text` and `done` are captured by reference, which holds because this call blocks until the
  // write has completed.
  std::promise<beast::error_code> done;
  asio::post(impl_->io, [this, &done, &text] {
    impl_->ws->text(true);
    impl_->ws->async_write(asio::buffer(text),
                           [&done](beast::error_code ec, std::size_t) { done.set_value(ec); });
  });
  const beast::error_code ec = done.get_future().get();
  if (ec) return err("send: " + ec.message());
  return {};
}

Result<void> TestSocket::send(const proto::EventV2& event) { return send_text(proto::to_text(event)); }

Result<proto::EventV2> TestSocket::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, wait, [&] { return !impl_->events.empty() || impl_->closed; });
  // Events queued before the connection closed are still handed out; "closed" is reported only
  // once the queue is empty.
  if (impl_->events.empty()) return err(impl_->closed ? "closed" : "no event");
  proto::EventV2 e = std::move(impl_->events.front());
  impl_->events.pop_front();
  return e;
}

// For a socket opened paused. On one that already reads it would start a second read beside the
// first, which Beast does not allow.
void TestSocket::resume() {
  asio::post(impl_->io, [p = impl_.get()] { p->read(); });
}

Result<std::size_t> TestSocket::read_until_closed(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, wait, [&] { return impl_->closed; })) return err("still open");
  // Counts only the events that next() has not taken.
  const std::size_t n = impl_->events.size();
  impl_->events.clear();
  return n;
}

}  // namespace plumwick::sync_test
