/*
 * Turns an accepted upgrade into a served socket and answers its frames. `take` finishes the
 * handshake, authenticates again and registers a `LiveSocket` with the hub; from then on the
 * socket's reading loop hands text frames to `on_frame`, which picks a handler by `t`, and the
 * replies go out through the hub. The shared state lock guards the database and the route
 * handlers, while each socket's `mu_` guards its queue and flags. `mu_` is never held during a
 * call to the hub or the endpoint.
 */
#include "engine/sync/testing/live_endpoint.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <deque>

#include "crdt/json/json.h"
#include "engine/proto/changes.h"
#include "engine/sync/testing/answer_faults.h"
#include "engine/sync/testing/live_events.h"

namespace plumwick::sync_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// A socket's queue of frames not yet written. A client that reads slower
// than this fills up is dropped.
constexpr std::size_t kQueueFrames = 256;
// Counted apart from the number of frames: 8u << 20 is 8,388,608 bytes, so a single larger frame
// is refused even by an empty queue.
constexpr std::size_t kQueueBytes = 8u << 20;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// One live socket: its WebSocket, the queue of frames to write and the
// reading loop. Every operation on the stream runs on its executor (the
// listener's one I/O thread); `send`, `close` and `drop` may come from any
// thread.
class LiveSocket : public EventSink, public std::enable_shared_from_this<LiveSocket> {
 public:
  LiveSocket(LiveEndpoint& endpoint, LiveEndpoint::Stream stream) : endpoint_(endpoint), ws_(std::move(stream)) {}

  websocket::stream<LiveEndpoint::Stream>& ws() { return ws_; }

  // Starts reading and writing once the socket is registered.
  void start(EventHub::SocketId id, Caller caller, std::string token, EventHub& hub) {
    // These four are written before the post and left unchanged afterwards, so the I/O thread can
    // read them without `mu_`.
    id_ = id;
    caller_ = std::move(caller);
    token_ = std::move(token);
    hub_ = &hub;
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->read();
      // Frames sent between registration and this point wait in the queue; setting `started_` and
      // kicking the writer under one lock leaves none of them behind.
      std::lock_guard lock(self->mu_);
      self->started_ = true;
      self->kick_locked();
    });
  }

  // False means only that the queue is full. A socket on its way out discards the frame and still
  // reports true, so it is not mistaken for a slow client. The frame being written counts too,
  // since it leaves the queue only when its write ends: with 256 held, the next is refused.
  bool send(std::string frame) override {
    std::lock_guard lock(mu_);
    if (closing_ || dead_) return true;
    if (queue_.size() >= kQueueFrames || queued_bytes_ + frame.size() > kQueueBytes) return false;
    queued_bytes_ += frame.size();
    queue_.push_back(std::move(frame));
    kick_locked();
    return true;
  }

  // The orderly end: frames already queued are still written before the closing handshake, and
  // frames sent after this call are discarded.
  void close() override {
    std::lock_guard lock(mu_);
    if (closing_ || dead_) return;
    closing_ = true;
    kick_locked();
  }

  // The abrupt end: what is queued is lost. `dead_` is set at once, so no further frame is
  // accepted, but the connection is closed on the executor because the stream may not be touched
  // from another thread.
  void drop() override {
    {
      std::lock_guard lock(mu_);
      if (dead_) return;
      dead_ = true;
    }
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->shut(); });
  }

 private:
  // Under `mu_`: starts the writer when it is idle and there is work.
  void kick_locked() {
    // Beast allows one write at a time on a stream, and `writing_` ensures it. It is set before
    // the posted `write` runs, so two quick sends post one writer. A waiting close counts as work
    // even with an empty queue.
    if (!started_ || writing_ || dead_ || (queue_.empty() && !closing_)) return;
    writing_ = true;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write(); });
  }

  void write() {
    const std::string* frame = nullptr;
    {
      std::lock_guard lock(mu_);
      if (dead_) return;
      if (queue_.empty() && !closing_) {
        writing_ = false;
        return;
      }
      if (queue_.empty()) {
        // Only a close is left: the closing handshake, after which the
        // pending read ends.
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code ec) {
          if (ec) self->shut();
        });
        // `writing_` stays true, so nothing starts another write after the close.
        return;
      }
      frame = &queue_.front();  // deque elements stay put while others are appended
    }
    // The lock is released while writing so that senders can go on queueing; the frame stays valid
    // because only the completion below removes the front.
    ws_.text(true);
    ws_.async_write(asio::buffer(*frame), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->shut();
      {
        std::lock_guard lock(self->mu_);
        self->queued_bytes_ -= self->queue_.front().size();
        self->queue_.pop_front();
        self->writing_ = false;
        self->kick_locked();
      }
    });
  }

  // The next read begins only after `on_frame` has returned, so a client's frames are taken in the
  // order they came. The pointer held by the callback keeps the socket alive; binary messages are
  // read and ignored.
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      if (self->ws_.got_text() && self->hub_) {
        const std::string text = beast::buffers_to_string(self->in_.data());
        self->endpoint_.on_frame(self->id_, self->caller_, self->token_, text, self->ws_.get_executor());
      }
      // Beast appends each message to the buffer; without this the next text would begin with the
      // previous one.
      self->in_.consume(self->in_.size());
      self->read();
    });
  }

  // Closes the connection at once; the pending operations end with errors.
  void shut() {
    {
      std::lock_guard lock(mu_);
      dead_ = true;
    }
    beast::error_code ec;
    // Closes the TCP socket beneath TLS and WebSocket, without a close frame. The error is ignored
    // because this can run twice, after a failed write and again from `finish`.
    beast::get_lowest_layer(ws_).close(ec);
  }

  // The reading loop ended: the socket leaves the hub.
  void finish() {
    shut();
    if (hub_) hub_->detach(id_);
  }

  // A plain reference: the endpoint must outlive every socket still reading.
  LiveEndpoint& endpoint_;
  websocket::stream<LiveEndpoint::Stream> ws_;
  beast::flat_buffer in_;
  EventHub::SocketId id_ = 0;
  Caller caller_;
  std::string token_;
  EventHub* hub_ = nullptr;

  std::mutex mu_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool started_ = false, writing_ = false, closing_ = false, dead_ = false;
};

// Works byte by byte, keeping only unreserved characters: "/" is 0x2F, so it becomes "%2F". The
// unsigned type keeps bytes above 127 from giving a negative index.
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

proto::EventV2 nack(std::optional<std::int64_t> id, std::string code) {
  proto::EventV2 e;
  e.t = "nack";
  e.id = id;
  e.code = std::move(code);
  return e;
}

// The "code" of an error answer, or a code made from its status.
std::string error_code_of(const Response& res) {
  // A body that is not a JSON object with a string "code" falls through, so a bare 503 gives
  // "http_503".
  auto v = json::parse(res.body);
  const json::Value* code = v && v->as_object() ? v->as_object()->find("code") : nullptr;
  if (code && code->is_string()) return *code->string_ptr();
  return "http_" + std::to_string(res.status);
}

}  // namespace

LiveEndpoint::LiveEndpoint(Context& ctx, const Router& router, std::mutex& state_lock)
    : ctx_(ctx), router_(router), state_lock_(state_lock) {}

void LiveEndpoint::take(Stream stream, UpgradeRequest request) {
  if (stopping_) return;
  auto socket = std::make_shared<LiveSocket>(*this, std::move(stream));
  auto& ws = socket->ws();
  websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
  // Beast applies this limit to the closing handshake too, so a client that never answers a close
  // does not hold the socket open.
  timeout.handshake_timeout = kHandshakeTimeout;
  ws.set_option(timeout);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "plumwick-sync-test"); }));
  beast::error_code ec;
  // The request was already read from the stream, so it is passed in rather than read again.
  ws.accept(request, ec);
  if (ec) return;

  Request auth;
  for (const auto& field : request) auth.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  const std::string token(auth.bearer().value_or(""));
  {
    std::lock_guard lock(state_lock_);
    // The device may have been revoked since the route let it through; a
    // socket registered under this lock is closed by any later revocation.
    auto caller = ctx_.authenticate(auth);
    if (caller && !stopping_) {
      const EventHub::SocketId id = ctx_.hub.attach(caller->user_id, caller->device_id, socket);
      // Still under the state lock, so no handler can change the state between the check and the
      // start.
      socket->start(id, *caller, token, ctx_.hub);
      return;
    }
  }
  // Reached when the caller is refused or the server is stopping. The upgrade has already been
  // answered, so the client just sees the connection end.
  beast::get_lowest_layer(ws).close(ec);
}

void LiveEndpoint::close_all() {
  // Set before the hub's sockets are closed, so a `take` that reads it afterwards registers
  // nothing.
  stopping_ = true;
  ctx_.hub.close_all();
}

void LiveEndpoint::on_frame(EventHub::SocketId id, const Caller& caller, const std::string& token,
                            std::string_view text, const asio::any_io_executor& executor) {
  auto e = proto::read<proto::EventV2>(text);
  if (!e) return;
  if (e->t == "sub") return on_sub(id, caller, *e);
  if (e->t == "presence") return on_presence(id, caller, *e);
  if (e->t == "push") return on_push(id, token, *e, executor);
}

// Unknown, deleted and foreign documents are skipped without an error. The member list stored with
// each document is the one read now.
void LiveEndpoint::on_sub(EventHub::SocketId id, const Caller& caller, const proto::EventV2& e) {
  std::vector<EventHub::Followed> followed;
  std::lock_guard lock(state_lock_);
  // Only documents of the caller's spaces are followed.
  for (const std::string& doc : e.docs.value_or(std::vector<std::string>{})) {
    auto space = ctx_.db->row("SELECT d.space_id FROM docs d JOIN space_members m ON m.space_id = d.space_id "
                              "WHERE d.id = ? AND d.deleted = 0 AND m.user_id = ?",
                              {doc, caller.user_id});
    if (!space || !*space) continue;
    auto users = space_users(*ctx_.db, text_of((**space)[0]));
    if (users) followed.push_back({doc, std::move(*users)});
  }
  ctx_.hub.follow(id, followed);
}

void LiveEndpoint::on_presence(EventHub::SocketId id, const Caller& caller, const proto::EventV2& e) {
  if (!e.doc || !e.data) return;
  std::lock_guard lock(state_lock_);
  auto space = ctx_.db->row("SELECT space_id FROM docs WHERE id = ? AND deleted = 0", {*e.doc});
  if (!space || !*space) return;
  auto users = space_users(*ctx_.db, text_of((**space)[0]));
  // A caller who is not a member gets no answer, just as for an unknown document.
  if (!users || std::find(users->begin(), users->end(), caller.user_id) == users->end()) return;
  ctx_.hub.presence(id, *e.doc, *e.data, *users);
}

// Rebuilds the push as the HTTP request it stands for, so both ways share one handler and one
// fault script. The token from the connection goes along because the handler is given nothing else
// that tells who is calling.
void LiveEndpoint::on_push(EventHub::SocketId id, const std::string& token, const proto::EventV2& e,
                           const asio::any_io_executor& executor) {
  if (!e.space || !e.change) return ctx_.hub.reply(id, nack(e.id, "bad_request"));
  Request req;
  req.method = "POST";
  req.path = req.target = "/v2/spaces/" + percent_encode(*e.space) + "/changes";
  req.headers = {{"Authorization", "Bearer " + token}, {"X-Plumwick-Protocol", "2"}};
  req.body = proto::to_text(proto::PushChangesRequest{{*e.change}});
  Router::Match m = router_.match(req.method, req.path);
  if (!m.handler || m.key != "POST /v2/spaces/{space}/changes") return ctx_.hub.reply(id, nack(e.id, "bad_request"));
  req.params = std::move(m.params);
  // Each answer here comes before the handler runs, so nothing is stored. A fault of a kind not
  // listed falls through to the normal path.
  if (auto f = ctx_.faults.take_route(m.key)) {
    if (f->kind == "status") return ctx_.hub.reply(id, nack(e.id, error_code_of({f->status, "", f->body, false})));
    if (f->kind == "drop") return;
    if (f->kind == "reject_changes") return ctx_.hub.reply(id, nack(e.id, rejection_code(*f)));
    if (f->kind == "delay") {
      auto timer = std::make_shared<asio::steady_timer>(executor, std::chrono::milliseconds(f->delay_ms));
      // The callback holds the timer, which would otherwise be destroyed on return and cancel the
      // wait. The I/O thread stays free meanwhile, so a later push can be answered first.
      timer->async_wait([this, id, e, req = std::move(req), handler = m.handler, timer](beast::error_code) {
        store_push(id, e, req, *handler);
      });
      return;
    }
  }
  store_push(id, e, req, *m.handler);
}

void LiveEndpoint::store_push(EventHub::SocketId id, const proto::EventV2& e, const Request& req,
                              const Handler& handler) {
  // Taken here and not by the callers, since the mutex is not recursive. It is held through the
  // answer, so `prev` is read from the same state the change was stored in.
  std::lock_guard lock(state_lock_);
  const Response res = handler(req);
  if (res.status != 200) return ctx_.hub.reply(id, nack(e.id, error_code_of(res)));
  auto out = proto::read<proto::PushChangesResponse>(std::string_view(res.body));
  // One change was sent, so exactly one result is expected.
  if (!out || out->results.size() != 1) return ctx_.hub.reply(id, nack(e.id, "internal"));
  const proto::PushChangeResult& result = out->results[0];
  if (result.status == "rejected" || !result.seq) return ctx_.hub.reply(id, nack(e.id, result.code.value_or("rejected")));
  auto prev = change_prev(*ctx_.db, *e.space, e.change->doc, *result.seq);
  if (!prev) return ctx_.hub.reply(id, nack(e.id, "internal"));
  proto::EventV2 ack;
  ack.t = "ack";
  ack.space = e.space;
  ack.seq = result.seq;
  ack.id = e.id;
  ack.prev = *prev;
  ctx_.hub.reply(id, ack);
}

}  // namespace plumwick::sync_test
