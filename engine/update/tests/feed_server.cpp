/*
 * Runs a small HTTP server on a background thread and builds signed feed text for the update
 * tests. The constructor starts the accept loop, which takes one connection at a time, records the
 * request, looks its target up in the routes and writes the reply by hand. Tests change routes and
 * read the records from their own thread, so both sides go through one mutex. The signing helpers
 * need no server: they return JSON that a test publishes as a reply body or passes straight to the
 * verifier.
 */
#include "engine/update/tests/feed_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "common/base64.h"

namespace plumwick::update::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct FeedServer::Impl {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which url() reads back. The acceptor is built from
  // io, so io has to be declared first.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mu;
  std::map<std::string, Reply> routes;
  std::vector<std::string> seen;
  std::vector<std::string> bodies;
  bool stopping = false;

  void serve() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket sock(io);
      acceptor.accept(sock, ec);
      {
        // accept blocks, so the flag is read after it returns: the connection that wakes the loop
        // at shutdown ends here and is not recorded.
        std::lock_guard lock(mu);
        if (stopping) return;
      }
      if (ec) continue;
      boost::beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(sock, buf, req, ec);
      if (ec) continue;
      Reply reply{404, "", 0, {}};
      std::string target(req.target());
      {
        // Recording comes before the reply is written, so a client that has its answer finds its
        // request already listed.
        std::lock_guard lock(mu);
        seen.push_back(std::string(req.method_string()) + " " + target + " " +
                       std::string(req[http::field::user_agent]));
        bodies.push_back(std::string(req[http::field::content_type]) + " " + req.body());
        if (auto it = routes.find(target); it != routes.end()) reply = it->second;
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\nContent-Length: " +
                         std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
      if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
      head += "\r\n";
      asio::write(sock, asio::buffer(head), ec);
      // A chunk of 0 makes the step the whole body, so one write sends it; 40960 bytes with a
      // chunk of 1024 take 40 writes.
      const std::size_t step = reply.chunk ? reply.chunk : std::max<std::size_t>(reply.body.size(), 1);
      for (std::size_t at = 0; at < reply.body.size() && !ec; at += step) {
        if (at && reply.pause.count()) std::this_thread::sleep_for(reply.pause);
        asio::write(sock, asio::buffer(reply.body.data() + at, std::min(step, reply.body.size() - at)), ec);
      }
      sock.shutdown(tcp::socket::shutdown_both, ec);
    }
  }
};

FeedServer::FeedServer() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([this] { impl_->serve(); });
}

FeedServer::~FeedServer() {
  {
    // The flag is set before the connection below wakes accept, and the lock is released before
    // join because serve() needs it to see the flag.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  boost::system::error_code ec;
  tcp::socket poke(impl_->io);
  poke.connect(impl_->acceptor.local_endpoint(), ec);
  impl_->thread.join();
}

void FeedServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path] = std::move(reply);
}

std::string FeedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + path;
}

std::vector<std::string> FeedServer::bodies() const {
  std::lock_guard lock(impl_->mu);
  return impl_->bodies;
}

std::vector<std::string> FeedServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

json::Object TestSigner::envelope(const std::string& manifest, json::Value urls) const {
  // The signature covers this prefix line plus the raw manifest, while the payload field carries
  // the manifest alone.
  std::string message = "PLUMWICK-UPDATE1\n" + manifest;
  auto sig = crypto::sign_detached(key, std::string_view(message));
  json::Object env{{"format", 1},
                   {"key", id},
                   {"payload", base64::encode_std(manifest)},
                   {"signature", base64::encode_std(std::span<const std::uint8_t>(sig))}};
  // Addresses go in beside the payload, outside the signed bytes.
  if (!urls.is_null()) env.insert("urls", std::move(urls));
  return env;
}

std::string manifest_text(const std::string& version, json::Object downloads, json::Value page) {
  json::Object m{{"format", 1},
                 {"app", "com.quorvexsystems.note"},
                 {"version", version},
                 {"notes", json::Object{{"en", "English notes"}, {"es-ES", "Notas"}}},
                 {"downloads", std::move(downloads)}};
  if (!page.is_null()) m.insert("page", std::move(page));
  return json::to_text(json::Value(std::move(m)));
}

}  // namespace plumwick::update::testing
