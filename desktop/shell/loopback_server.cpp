#include "desktop/shell/loopback_server.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "common/log.h"
#include "crdt/json/json.h"
#include "crdt/units/random.h"
#include "common/panic.h"
#include "desktop/base/logging.h"

namespace plumwick::desktop::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTokenHeader = "X-Plumwick-Token";

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // The length test comes first, so both digits are inside the text. In "%41" 0 + 2 < 3 holds
    // and 4 * 16 + 1 = 65 gives "A"; "%4" and "%zz" are copied as they stand.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Gives the first match as a view into `query`, not percent-decoded. For "a=1&t=ab" and key "t"
// the first part is skipped and "ab" returned; a key without "=" gives an empty value, a missing
// key nullopt.
std::optional<std::string_view> query_param(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    if (part.substr(0, eq) == key) return eq == std::string_view::npos ? "" : part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- Reply

// Shared by a reply and the server: `deliver` runs on the network thread
// while the server lives; after stop() answers are dropped.
struct Life {
  // Held over both the test of `alive` and the post that follows it, so stop() cannot come between
  // the two and the server is still there for the post.
  std::mutex mu;
  bool alive = true;
};

// `done` changes from false to true once, by an atomic exchange, so of two racing answers only the
// first reaches `deliver`.
struct Reply::State {
  std::atomic<bool> done{false};
  std::function<void(bool ok, std::string json)> deliver;
};

Reply::Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

// A reply dropped unanswered is rejected, so the client does not wait for ever. This also holds
// for the local reply in `invoke`: a sink that answers later has to leave that one with a null
// `state_`.
Reply::~Reply() {
  if (state_ && !state_->done.load()) reject(json_quote("el comando terminó sin respuesta"));
}

// The text goes into the response body as it is, so it has to be valid JSON already; the same
// holds for `reject`.
void Reply::resolve(std::string value_json) {
  if (state_ && !state_->done.exchange(true)) state_->deliver(true, std::move(value_json));
}

void Reply::reject(std::string rejection_json) {
  if (state_ && !state_->done.exchange(true)) state_->deliver(false, std::move(rejection_json));
}

// A reply without state counts as answered, since nothing can be sent through it.
bool Reply::answered() const { return !state_ || state_->done.load(); }

// ---------------------------------------------------------------- server state

class WsSession;
class HttpSession;

// Counts one open connection for as long as it lives.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::atomic<size_t>& count) : count_(count) { ++count_; }
  ~ConnectionSlot() { --count_; }
  // A copy would count down a second time for a single count up.
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::atomic<size_t>& count_;
};

struct LoopbackServer::Impl {
  // Open connections, HTTP and WebSocket. Declared first: sessions still
  // held by the I/O context's handlers count down while it is destroyed.
  std::atomic<size_t> connections{0};
  // HTTP connections waiting for a request's header that have never shown
  // the token, the one waiting longest first (network thread only): when
  // the cap is reached an arriving connection takes the place of the first.
  std::list<HttpSession*> unheard;
  // Also declared after `unheard`, for the same reason: a session destroyed with its handler may
  // still take itself out of that list. The hint 1 tells Asio that a single thread runs the
  // context.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  ServerOptions options;
  CallSink* sink = nullptr;
  uint16_t port = 0;
  std::string expected_host;
  std::string expected_origin;
  std::shared_ptr<Life> life = std::make_shared<Life>();
  std::set<std::shared_ptr<WsSession>> clients;  // network thread only
  // Connections waiting for a command's answer (network thread only); the
  // set keeps them alive until the answer comes or the server stops.
  std::set<std::shared_ptr<HttpSession>> waiting;
  // The size of `clients`, kept apart so that other threads can read it without touching the set.
  std::atomic<size_t> client_count{0};
  std::once_flag stopped;
  // Responses being written (network thread only); stop() lets them finish.
  int sending = 0;
  bool stopping = false;
  // At the cap (network thread only): new connections are being closed, or
  // take the places of connections that send nothing.
  bool refusing = false;
  // Both flags only limit the log to one warning each until a connection is again accepted below
  // the cap.
  bool crowded = false;
  // Answers handed over but not yet on the network thread (any thread).
  std::atomic<int> answers_in_flight{0};
  // Has to be called after each decrement of either counter once the server is stopping, or the
  // loop would run on until the timer.
  void maybe_finish() {
    if (stopping && sending == 0 && answers_in_flight.load() == 0) finish();
  }
  void finish() {
    // Lets go of sessions whose command has not answered; their weak pointers then find nothing.
    waiting.clear();
    ioc.stop();
  }
  std::optional<net::steady_timer> stop_timer;

  void accept();
  // Closes the connection that has waited longest for a request's header
  // without ever showing the token; false when there is none.
  bool make_room();
  bool allowed(const http::request_header<>& req, std::string_view query, bool needs_token) const;
  void stop();
};

// ---------------------------------------------------------------- WebSocket

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // Takes a slot of its own, so an upgraded connection counts twice until the HTTP session it came
  // from is gone.
  WsSession(tcp::socket&& socket, LoopbackServer::Impl* server)
      : slot_(server->connections), ws_(std::move(socket)), server_(server) {}

  void accept(http::request<http::string_body> req) {
    // A peer that stops answering pings is closed.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // A larger message from the client fails the read, which ends the session.
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // The client joins the set only after the handshake, so no broadcast is written to a stream
      // that is not open yet. The set and the pending handlers keep the session alive.
      self->server_->clients.insert(self);
      self->server_->client_count = self->server_->clients.size();
      // Called after the insert, so a message broadcast from inside the callback finds this client
      // too.
      if (self->server_->options.on_client) self->server_->options.on_client();
      self->read();
    });
  }

  // Network thread only.
  void push(std::shared_ptr<const std::string> message) {
    if (closed_) return;
    // The message being written is still in the queue and counts. With a limit of 3, one being
    // written and two waiting, the next event disconnects the client instead of letting memory
    // grow.
    if (queue_.size() >= server_->options.max_queued_events) {
      PW_LOG_WARN(kShellTarget, "cliente de eventos demasiado lento; desconectado");
      drop();
      return;
    }
    queue_.push_back(std::move(message));
    // A WebSocket stream allows one write at a time. While one runs, messages only queue up and
    // its handler starts the next.
    if (!writing_) write_next();
  }

  // Cuts the connection without a close handshake. The pending read and write then complete with
  // an error and release their hold on the session; `closed_` makes a second call do nothing.
  void drop() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    forget();
  }

 private:
  // Changes `clients`, so code that calls push or drop while walking the set has to walk a copy.
  void forget() {
    server_->clients.erase(shared_from_this());
    server_->client_count = server_->clients.size();
  }

  void read() {
    // Clients send nothing the shell needs; reading keeps pings and the close
    // handshake working.
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->closed_ = true;
        self->forget();
        return;
      }
      // Without this the unused messages would pile up in the buffer until a read failed.
      self->buffer_.clear();
      self->read();
    });
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    // The buffer only points at the message, so it stays at the front of the queue until the
    // handler pops it.
    ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        self->drop();
        return;
      }
      if (self->queue_.empty() || self->closed_)
        self->writing_ = false;
      else
        self->write_next();
    });
  }

  ConnectionSlot slot_;
  websocket::stream<beast::tcp_stream> ws_;
  LoopbackServer::Impl* server_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool writing_ = false;
  bool closed_ = false;
};

// ---------------------------------------------------------------- HTTP

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // Takes one request after another: read, on_header, on_read, handle, then a response whose
  // completion calls `read` again if the connection is kept. Between these steps the pending
  // handler, or `waiting` while an answer is due, keeps the session alive.
  HttpSession(tcp::socket&& socket, LoopbackServer::Impl* server)
      : slot_(std::in_place, server->connections), stream_(std::move(socket)), server_(server) {}
  // `unheard` holds plain pointers, so a session must leave the list before it is destroyed.
  ~HttpSession() { stop_waiting(); }

  void run() {
    // Not done in the constructor, because shared_from_this works only once a shared pointer owns
    // the session.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  // Closes the connection while it waits for a header; its place is free at once.
  void evict() {
    // The session itself lives on until the cancelled read's handler has run. `slot_` is optional
    // so that the count can drop before that, making room for the arriving connection.
    stop_waiting();
    slot_.reset();
    stream_.close();
  }

 private:
  void stop_waiting() {
    // The iterator is invalid once erased; the flag makes repeated calls harmless.
    if (!in_unheard_) return;
    server_->unheard.erase(unheard_at_);
    in_unheard_ = false;
  }

  // The header first: Host, Origin and the token are checked, and the body's
  // size against the limit, before any of the body is read.
  void read() {
    // A parser takes one message only, so each request gets a new one. `buffer_` is kept, as it
    // may already hold the start of the next request.
    parser_.emplace();
    // With a limit set here, too large a Content-Length would fail the header read and on_header
    // would return without an answer. Without one, on_header can reply "payload too large" itself.
    parser_->body_limit(boost::none);
    stream_.expires_after(server_->options.idle_timeout);
    // Connections that have shown the token are not listed, so make_room cannot close them.
    // Appending keeps the longest waiting one at the front.
    if (!authenticated_) {
      unheard_at_ = server_->unheard.insert(server_->unheard.end(), this);
      in_unheard_ = true;
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    // Done first, whatever the outcome: past its header a connection may no longer be evicted.
    stop_waiting();
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) return;
    const auto& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
    auto qpos = target.find('?');
    std::string_view path = target.substr(0, qpos);
    // "/att/x?t=ab" splits into the path "/att/x" and the query "t=ab".
    std::string_view query = qpos == std::string_view::npos ? "" : target.substr(qpos + 1);
    // Assets need no token: it stands in the fragment of the launch address, which a browser does
    // not send, so the first page load cannot show it.
    bool needs_token = path == "/events" || path.starts_with("/invoke/") || path.starts_with("/att/");
    if (!server_->allowed(req, query, needs_token)) return refuse(http::status::forbidden, "forbidden");
    if (needs_token) authenticated_ = true;
    const size_t limit = server_->options.max_body_bytes;
    // A body of exactly `limit` bytes passes. A chunked body announces no length; for that the
    // parser's limit below applies, and on_read gives the refusal.
    if (auto length = parser_->content_length(); length && *length > limit) return refuse_too_large();
    parser_->body_limit(limit);
    stream_.expires_after(60s);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse_too_large();
    if (ec) return;
    handle(parser_->release());
  }

  void refuse_too_large() { refuse(http::status::payload_too_large, "payload too large"); }

  // Answers and closes without reading the rest of the request; what the
  // client still sends is read and dropped for a moment, so that it sees the
  // answer instead of a reset connection.
  void refuse(http::status status, std::string_view text) {
    // The unread rest of the body would be taken for the next request, so the connection cannot be
    // kept.
    keep_alive_ = false;
    drain_ = true;
    send_text(status, text);
  }

  void drain() {
    // The handler holds the buffer for as long as the read may write to it. The deadline set in
    // `send` is not renewed here, so all rounds together get two seconds.
    auto scratch = std::make_shared<std::array<char, 16 * 1024>>();
    stream_.async_read_some(
        net::buffer(*scratch), [self = shared_from_this(), scratch](beast::error_code ec, size_t) {
          if (!ec && !self->server_->stopping) self->drain();
        });
  }

  void handle(http::request<http::string_body> req) {
    keep_alive_ = req.keep_alive();
    std::string_view target(req.target().data(), req.target().size());
    auto qpos = target.find('?');
    std::string_view path = target.substr(0, qpos);
    if (path == "/events") {
      if (!websocket::is_upgrade(req)) {
        send_text(http::status::bad_request, "websocket expected");
        return;
      }
      // The WebSocket session sets its own timeouts. Once the socket is released no handler holds
      // this HTTP session, and it ends.
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), server_)->accept(std::move(req));
      return;
    }
    if (path.starts_with("/invoke/")) {
      if (req.method() != http::verb::post) {
        send_text(http::status::method_not_allowed, "POST expected");
        return;
      }
      // "/invoke/" has 8 characters: "/invoke/a%2Fb" gives the command name "a/b".
      invoke(percent_decode(path.substr(8)), std::move(req.body()));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      send_text(http::status::method_not_allowed, "GET expected");
      return;
    }
    if (path.starts_with("/att/")) {
      // Cuts 4 characters and so keeps the slash: "/att/x" is passed on as "/x", still
      // percent-encoded.
      attachment(path.substr(4), req);
      return;
    }
    std::optional<Asset> asset;
    if (server_->options.assets) asset = server_->options.assets(path, server_->port);
    if (!asset) {
      send_text(http::status::not_found, "not found");
      return;
    }
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, asset->content_type);
    // `send` sets its fixed headers later, so they replace an asset's header of the same name.
    for (auto& [name, value] : asset->headers) res.set(name, value);
    if (req.method() != http::verb::head) res.body() = std::move(asset->body);
    send(std::move(res));
  }

  // Asks the attachment source and streams its answer once it comes.
  void attachment(std::string_view path, const http::request<http::string_body>& req) {
    if (!server_->options.attachments) {
      send_text(http::status::not_found, "not found");
      return;
    }
    std::optional<std::string> range;
    if (auto it = req.find(http::field::range); it != req.end()) range = std::string(it->value());
    head_only_ = req.method() == http::verb::head;
    std::weak_ptr<HttpSession> weak = shared_from_this();
    std::weak_ptr<Life> life = server_->life;
    auto executor = stream_.get_executor();
    LoopbackServer::Impl* server = server_;
    stream_.expires_never();
    server_->waiting.insert(shared_from_this());
    // May run on any thread, and after the connection or the server is gone. `server` is used only
    // once `life` is locked and found alive; the session is reached through a weak pointer, on the
    // network thread.
    auto deliver = [weak, life, executor, server](FileAnswer answer) {
      auto l = life.lock();
      if (!l) return;
      std::lock_guard lock(l->mu);
      if (!l->alive) return;
      // Raised before the post, so a stopping server does not end the loop while this answer is
      // still queued.
      ++server->answers_in_flight;
      net::post(executor, [weak, answer = std::move(answer), server]() mutable {
        if (auto self = weak.lock()) self->stream_answer(std::move(answer));
        --server->answers_in_flight;
        server->maybe_finish();
      });
    };
    try {
      server_->options.attachments(path, std::move(range), server_->expected_origin, std::move(deliver));
    } catch (...) {
      record_panic(std::current_exception());
    }
  }

  // The header, then the body in pieces read from the file as the socket
  // takes them.
  void stream_answer(FileAnswer answer) {
    server_->waiting.erase(shared_from_this());
    // A file is not begun while stopping, unlike a command's answer, which is still written.
    if (server_->stopping) return;
    auto res = std::make_shared<http::response<http::buffer_body>>(static_cast<http::status>(answer.status), 11);
    for (auto& [name, value] : answer.headers) res->set(name, value);
    res->set("X-Frame-Options", "DENY");
    res->set("Referrer-Policy", "no-referrer");
    res->keep_alive(keep_alive_);
    res->content_length(answer.length);
    res->body().data = nullptr;
    res->body().size = 0;
    // `more` tells the serializer that body data follows. For HEAD or an empty file there is none,
    // though Content-Length still gives the file's length.
    res->body().more = !head_only_ && answer.length > 0;
    auto body = std::make_shared<FileBody>();
    body->answer = std::move(answer);
    body->response = res;
    body->serializer.emplace(*res);
    // Makes the serializer stop after the header instead of going on to the body.
    if (head_only_) body->serializer->split(true);
    stream_.expires_after(30s);
    // Counts the whole response, not each piece: lowered once, in after_stream or where `pump`
    // gives up.
    ++server_->sending;
    if (head_only_) {
      http::async_write_header(stream_, *body->serializer, [self = shared_from_this(), body](beast::error_code ec, size_t) {
        self->after_stream(ec);
      });
      return;
    }
    pump(body);
  }

  // Shared by the handlers of one response. The serializer refers to `*response` and the socket
  // write to `buffer`, so all of them must live until the last write completes.
  struct FileBody {
    FileAnswer answer;
    std::shared_ptr<http::response<http::buffer_body>> response;
    std::optional<http::response_serializer<http::buffer_body>> serializer;
    std::uint64_t sent = 0;
    std::vector<char> buffer;
  };

  // Sends one piece and is called again by its handler. A 600 KiB answer goes out as 256, 256 and
  // 88 KiB if each read is full, with `more` true, true and false. Only one piece is in memory at
  // a time.
  void pump(const std::shared_ptr<FileBody>& body) {
    auto& b = body->response->body();
    const std::uint64_t left = body->answer.length - body->sent;
    if (left > 0) {
      constexpr std::size_t kPiece = 256 * 1024;
      body->buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece)));
      auto got = body->answer.file->read_at(body->answer.offset + body->sent, body->buffer.data(), body->buffer.size());
      // No write is started on this path and so no after_stream follows; the count has to be
      // lowered here.
      if (!got || *got == 0) {
        // The file changed under the answer: the connection ends short.
        --server_->sending;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        server_->maybe_finish();
        return;
      }
      // Advances by what was read, which may be less than asked for; the next round asks for the
      // rest.
      body->sent += *got;
      b.data = body->buffer.data();
      b.size = *got;
      b.more = body->sent < body->answer.length;
    } else {
      // Reached for an empty answer: the write then sends the header and ends the response.
      b.data = nullptr;
      b.size = 0;
      b.more = false;
    }
    // Set anew for each piece, so a slow client may take long over a large file as long as every
    // piece goes out within 30 seconds.
    stream_.expires_after(30s);
    http::async_write(stream_, *body->serializer, [self = shared_from_this(), body](beast::error_code ec, size_t) {
      // need_buffer is how the serializer reports that a piece is written and `more` was set; it
      // is no failure.
      if (ec == http::error::need_buffer) ec = {};
      // When the server is stopping, a file is cut off after the current piece.
      if (!ec && !body->serializer->is_done() && !self->server_->stopping) return self->pump(body);
      self->after_stream(ec);
    });
  }

  void after_stream(beast::error_code ec) {
    --server_->sending;
    if (server_->stopping) {
      server_->maybe_finish();
      return;
    }
    if (ec) return;
    if (!keep_alive_) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    read();
  }

  void invoke(std::string name, std::string body) {
    // A command called without arguments gets an empty object, so the sink receives JSON text
    // either way.
    if (body.empty()) body = "{}";
    auto state = std::make_shared<Reply::State>();
    std::weak_ptr<HttpSession> weak = shared_from_this();
    std::weak_ptr<Life> life = server_->life;
    auto executor = stream_.get_executor();
    LoopbackServer::Impl* server = server_;
    // Follows the same rules as the attachment's `deliver`: drop the answer if the server has
    // stopped, otherwise count it and post it under the lock.
    state->deliver = [weak, life, executor, server](bool ok, std::string json) {
      auto l = life.lock();
      if (!l) return;
      std::lock_guard lock(l->mu);
      if (!l->alive) return;
      ++server->answers_in_flight;
      net::post(executor, [weak, ok, json = std::move(json), server]() mutable {
        if (auto self = weak.lock()) self->answer(ok, std::move(json));
        // Lowered only after `answer` has raised `sending`, so the two counters are not both zero
        // while a response is still to be written.
        --server->answers_in_flight;
        server->maybe_finish();
      });
    };
    stream_.expires_never();  // commands may take long (imports, exports)
    server_->waiting.insert(shared_from_this());
    Reply reply(state);
    bool handled = false;
    try {
      // Runs on the network thread: until the call returns, no other connection is served. Long
      // work has to go elsewhere and answer through the reply later.
      handled = server_->sink->call(name, std::move(body), reply);
    } catch (...) {
      std::string message = record_panic(std::current_exception());
      // Does nothing if the sink had already answered before it threw.
      reply.reject(json_quote(message));
      return;
    }
    if (!handled) reply.reject(json_quote("Command " + name + " not found"));
  }

  // A failed command also has status 200; the body tells the two apart, as {"ok":5} or
  // {"err":"..."}.
  void answer(bool ok, std::string json) {
    server_->waiting.erase(shared_from_this());
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = (ok ? "{\"ok\":" : "{\"err\":") + json + "}";
    send(std::move(res));
  }

  void send_text(http::status status, std::string_view text) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(text);
    send(std::move(res));
  }

  void send(http::response<http::string_body> res) {
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    res.keep_alive(keep_alive_);
    res.prepare_payload();
    // The write only refers to the message, so it is kept on the heap and held by the handler
    // until done.
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    stream_.expires_after(30s);
    ++server_->sending;
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, size_t) {
      auto* server = self->server_;
      --server->sending;
      if (server->stopping) {
        server->maybe_finish();
        return;
      }
      if (ec) return;
      // Only the sending side is shut, so the client can still read the whole response.
      if (!self->keep_alive_) {
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (self->drain_) {
          self->stream_.expires_after(2s);
          self->drain();
        }
        return;
      }
      self->read();
    });
  }

  std::optional<ConnectionSlot> slot_;
  beast::tcp_stream stream_;
  LoopbackServer::Impl* server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Valid only while `in_unheard_` is set. A std::list keeps it valid when other sessions come and
  // go.
  std::list<HttpSession*>::iterator unheard_at_;
  bool in_unheard_ = false;
  bool authenticated_ = false;  // a request of this connection showed the token
  bool keep_alive_ = false;
  bool drain_ = false;
  bool head_only_ = false;
};

// ---------------------------------------------------------------- Impl

void LoopbackServer::Impl::accept() {
  acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    // stop() closes the acceptor; returning here ends the chain of accepts.
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      // The arriving socket is not counted yet, as its slot is taken by the HttpSession. With a
      // cap of 2 and 2 open, make_room brings the count to 1 and the new session back to 2.
      if (connections.load() < options.max_connections) {
        crowded = refusing = false;
      } else if (make_room()) {
        if (!crowded) PW_LOG_WARN(kShellTarget, "demasiadas conexiones abiertas; se cierran las que no envían petición");
        crowded = true;
      } else {
        if (!refusing) PW_LOG_WARN(kShellTarget, "demasiadas conexiones abiertas; las nuevas se cierran");
        refusing = true;
        beast::error_code ignored;
        socket.close(ignored);
      }
    }
    if (socket.is_open()) {
      // A connection is not handed to the programs the application starts
      // either (accept gives no way to ask for it at once).
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      std::make_shared<HttpSession>(std::move(socket), this)->run();
    }
    accept();
  });
}

bool LoopbackServer::Impl::make_room() {
  if (unheard.empty()) return false;
  // evict takes the session out of the list itself, so there is no pop here.
  unheard.front()->evict();
  return true;
}

bool LoopbackServer::Impl::allowed(const http::request_header<>& req,
                                   std::string_view query, bool needs_token) const {
  auto hosts = req.equal_range(http::field::host);
  int host_count = 0;
  for (auto it = hosts.first; it != hosts.second; ++it) {
    ++host_count;
    if (std::string_view(it->value().data(), it->value().size()) != expected_host) return false;
  }
  if (host_count != 1) return false;
  auto origins = req.equal_range(http::field::origin);
  for (auto it = origins.first; it != origins.second; ++it)
    if (std::string_view(it->value().data(), it->value().size()) != expected_origin) return false;

  if (!needs_token) return true;
  // A token header decides alone: if it is wrong, the query is not tried. The query's `t` serves
  // requests that cannot carry the header, such as a browser's WebSocket.
  auto header = req.find(kTokenHeader);
  if (header != req.end())
    return token_equals(std::string_view(header->value().data(), header->value().size()), options.token);
  if (auto t = query_param(query, "t")) return token_equals(*t, options.token);
  return false;
}

void LoopbackServer::Impl::stop() {
  // The thread would wait for itself in the join below.
  if (std::this_thread::get_id() == thread.get_id()) panic("loopback server stopped from its own thread");
  // The destructor calls this again after an explicit stop; a second caller waits until the first
  // has finished.
  std::call_once(stopped, [this] {
    {
      // Comes before the post: from here on no answer or broadcast is queued, and those already
      // queued run before the handler below.
      std::lock_guard lock(life->mu);
      life->alive = false;
    }
    net::post(ioc, [this] {
      beast::error_code ec;
      acceptor.close(ec);
      // A copy, because `drop` erases from `clients`.
      auto all = clients;
      for (auto& c : all) c->drop();
      stopping = true;
      // Answers already given are still written; commands still running get
      // two seconds.
      stop_timer.emplace(ioc, 2s);
      stop_timer->async_wait([this](beast::error_code) { finish(); });
      // With nothing being written or handed over the loop ends here; otherwise the last response
      // or the timer ends it.
      maybe_finish();
    });
    if (thread.joinable()) thread.join();
  });
}

// ---------------------------------------------------------------- LoopbackServer

LoopbackServer::LoopbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { stop(); }

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(ServerOptions options, CallSink& sink) {
  if (options.token.size() < 32) panic("loopback server without a token");
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  // Kept as a plain pointer: the sink has to outlive the server's thread.
  impl->sink = &sink;
  beast::error_code ec;
  // Port 0 lets the system choose a free one, which is read back after listen.
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl->options.port);
  // Opened closed-on-exec: a program the application starts (the window's web
  // processes, an opener for a file) would otherwise hold the listener and keep
  // the port taken after the application ends.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
  } else {
    impl->acceptor.assign(endpoint.protocol(), fd, ec);
    // The acceptor owns the descriptor only if assign succeeded; otherwise it must be closed by
    // hand.
    if (ec) ::close(fd);
  }
  // Has to come before bind. It lets a fixed port be taken again while old connections on it are
  // still winding down.
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    return err(fmt::format("no se pudo escuchar en 127.0.0.1:{}: {}", impl->options.port, ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->expected_host = fmt::format("127.0.0.1:{}", impl->port);
  impl->expected_origin = fmt::format("http://127.0.0.1:{}", impl->port);
  // Starts the first accept before the thread runs: without pending work run() would return at
  // once. Port, host and origin are set by then, so the thread reads them without a lock.
  impl->accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "plumwick-shell");
    while (true) {
      // An exception from a handler leaves run(), which may simply be called again: one failed
      // handler does not end the server. A normal return means the loop was stopped.
      try {
        raw->ioc.run();
        break;
      } catch (...) {
        record_panic(std::current_exception());
      }
    }
  });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::launch_url() const {
  return fmt::format("http://127.0.0.1:{}/#t={}", impl_->port, impl_->options.token);
}

void LoopbackServer::broadcast(std::string message) {
  // All clients' queues share this one string.
  auto shared = std::make_shared<const std::string>(std::move(message));
  Impl* raw = impl_.get();
  std::lock_guard lock(impl_->life->mu);
  if (!impl_->life->alive) return;
  net::post(impl_->ioc, [raw, shared] {
    auto all = raw->clients;
    for (auto& c : all) c->push(shared);
  });
}

size_t LoopbackServer::client_count() const { return impl_->client_count.load(); }

void LoopbackServer::stop() { impl_->stop(); }

// ---------------------------------------------------------------- helpers

std::string make_token() {
  unsigned char bytes[32];
  random_fill(bytes);
  std::string hex(64, '0');
  // 32 bytes give 64 digits. The size passed is 65, as sodium also writes a closing zero, which
  // falls on the string's own terminator.
  sodium_bin2hex(hex.data(), hex.size() + 1, bytes, sizeof bytes);
  // Clears the raw bytes from the stack in a way the optimizer does not remove.
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

// An empty text equals nothing, not even another empty one, so a missing token cannot match.
bool token_equals(std::string_view a, std::string_view b) {
  // Lengths are public (every token has 64 digits); the contents are compared
  // without an early exit.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string json_quote(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

}  // namespace plumwick::desktop::shell
