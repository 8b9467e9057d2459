/*
 * Opens the WebSocket that carries server events and gives it out as a reader and a writer sharing
 * one stream. open_events picks the server, derives the URL and runs connect, which resolves,
 * connects and shakes hands under a single deadline. Each later operation takes the lock of its
 * half, then runs as a coroutine on the stream's strand, so socket, buffer and timers are touched
 * there alone. Read and write have separate locks, so a waiting read does not hold up a write.
 * Errors on an open connection come back as offline errors, except from close, which reports
 * nothing.
 */
#include "engine/sync/transport/events.h"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "engine/sync/base/async_lock.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/pin_verifier.h"
#include "engine/sync/transport/request.h"

namespace plumwick::transport {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using Strand = net::strand<net::any_io_executor>;
using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// State of one connection, shared by reader, writer and timer handlers through shared_ptr. connect
// fills exactly one of `plain` and `secure`; with_stream dereferences `secure` whenever `plain` is
// null, so it must not be called before that.
struct EventStream {
  explicit EventStream(Strand s) : strand(std::move(s)), tls(ssl::context::tls_client) {}
  Strand strand;
  ssl::context tls;
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;
  beast::flat_buffer buffer;

  template <class F>
  auto with_stream(F f) {
    return plain ? f(*plain) : f(*secure);
  }
};

namespace {

struct EventsTarget {
  bool secure = false;
  std::string host, port, authority, target;
};

// "ws[s]://host[:port]/path" split; none when it has no host.
std::optional<EventsTarget> parse_events_url(const std::string& url) {
  EventsTarget t;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    t.secure = true;
    rest = std::string_view(url).substr(6);
  } else if (url.starts_with("ws://")) {
    rest = std::string_view(url).substr(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  t.authority = std::string(rest.substr(0, slash));
  t.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view hostport = t.authority;
  if (hostport.find('@') != std::string_view::npos) return std::nullopt;
  // An IPv6 literal has colons of its own, so its port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (hostport.starts_with("[")) {
    const std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    t.host = std::string(hostport.substr(1, close - 1));
    hostport.remove_prefix(close + 1);
    if (hostport.starts_with(":")) t.port = std::string(hostport.substr(1));
  } else {
    const std::size_t colon = hostport.rfind(':');
    t.host = std::string(hostport.substr(0, colon));
    if (colon != std::string_view::npos) t.port = std::string(hostport.substr(colon + 1));
  }
  if (t.host.empty()) return std::nullopt;
  if (t.port.empty()) t.port = t.secure ? "443" : "80";
  return t;
}

// Runs from the stream's decorator on the upgrade request, before it is sent. The token therefore
// travels in the opening handshake, not in a later message.
void program_headers(websocket::request_type& req, const std::string& token) {
  req.erase(beast::http::field::user_agent);
  req.set("X-Plumwick-Protocol", "2");
  req.set(beast::http::field::authorization, "Bearer " + token);
}

struct Opened {
  std::shared_ptr<EventStream> impl;
  std::string failure;  // empty on success
  bool timed_out = false;
};

// Whether the opening's deadline passed, and whether the opening is over.
struct OpeningDeadline {
  bool expired = false;
  bool over = false;
};

// Resolution, TCP, TLS and the opening handshake, under one deadline. Runs
// on the connection's strand.
net::awaitable<Opened> connect(std::shared_ptr<EventStream> impl, EventsTarget target,
                               std::optional<std::string> pin, std::string ca_file, std::string token,
                               std::chrono::milliseconds deadline_after) {
  Opened out{impl, {}, false};
  // The deadline's handler may already be queued when the opening ends:
  // it holds what it touches, none of it this frame's, and does nothing
  // once the opening is over.
  std::shared_ptr<EventStream> stream = impl;
  auto resolver = std::make_shared<tcp::resolver>(impl->strand);
  auto state = std::make_shared<OpeningDeadline>();
  net::steady_timer deadline(impl->strand);
  deadline.expires_after(deadline_after);
  // Closing the socket or cancelling the resolver makes the pending step finish with an error,
  // which is how the deadline interrupts connect. The handler checks both pointers because only
  // one stream kind exists.
  deadline.async_wait([stream, resolver, state](boost::system::error_code ec) {
    if (ec || state->over) return;
    state->expired = true;
    resolver->cancel();
    if (stream->plain) beast::get_lowest_layer(*stream->plain).close();
    if (stream->secure) beast::get_lowest_layer(*stream->secure).close();
  });
  auto end_deadline = [&] {
    state->over = true;
    deadline.cancel();
  };

  boost::system::error_code ec;
  // Every error exit goes through here or sets the same fields by hand. `expired` tells a step cut
  // short by the deadline from one that failed by itself, as both arrive as an error code. The
  // failure text must not be empty, because open_events takes an empty one as success.
  auto fail_with = [&](const boost::system::error_code& e) {
    out.failure = e.message();
    out.timed_out = state->expired;
    end_deadline();
    return out;
  };

  if (target.secure) {
    SSL_CTX* ctx = impl->tls.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // ALPN entries carry a length byte: 8 for the eight characters of "http/1.1". The size passed
    // leaves out the literal's closing NUL, which would otherwise count as another entry.
    static const unsigned char kAlpn[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
    // With a pin, PinVerifier is installed in place of the CA setup, so neither the CA file nor
    // the host name check below applies to that connection.
    if (pin) {
      PinVerifier::install(ctx, std::make_shared<PinVerifier>(*pin));
    } else {
      impl->tls.set_verify_mode(ssl::verify_peer);
      if (ca_file.empty()) impl->tls.set_default_verify_paths(ec);
      else impl->tls.load_verify_file(ca_file, ec);
      impl->tls.set_verify_callback(ssl::host_name_verification(target.host));
    }
    // Built only now because a TLS stream takes over the context's settings when it is made; later
    // changes to the context would not reach it. It also has to exist before the first wait, so
    // that the deadline handler can close it.
    impl->secure = std::make_unique<Secure>(impl->strand, impl->tls);
  } else {
    impl->plain = std::make_unique<Plain>(impl->strand);
  }

  auto results = co_await resolver->async_resolve(target.host, target.port, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return fail_with(ec);
  if (results.empty()) {
    out.failure = "could not resolve to any address";
    end_deadline();
    co_return out;
  }
  if (impl->secure) {
    co_await beast::get_lowest_layer(*impl->secure).async_connect(results, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return fail_with(ec);
    // The server name goes out in the first TLS message, so it has to be set before the handshake
    // starts.
    SSL_set_tlsext_host_name(impl->secure->next_layer().native_handle(), target.host.c_str());
    co_await impl->secure->next_layer().async_handshake(ssl::stream_base::client,
                                                       net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return fail_with(ec);
    impl->secure->set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { program_headers(req, token); }));
    co_await impl->secure->async_handshake(target.authority, target.target, net::redirect_error(net::use_awaitable, ec));
  } else {
    co_await beast::get_lowest_layer(*impl->plain).async_connect(results, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return fail_with(ec);
    impl->plain->set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { program_headers(req, token); }));
    co_await impl->plain->async_handshake(target.authority, target.target, net::redirect_error(net::use_awaitable, ec));
  }
  if (ec) co_return fail_with(ec);
  end_deadline();
  co_return out;
}

// The message limits of the connection: 64 MiB per message (Beast keeps
// frames within its own default).
constexpr std::uint64_t kMessageMax = 64u << 20;

// Reads one whole message within `limit`. The timer is set once per call, so pings and pongs
// arriving meanwhile do not extend it. Running out of time closes the socket and so ends the
// connection, not just this read.
net::awaitable<SyncResult<EventReader::Message>> read_on_strand(std::shared_ptr<EventStream> stream,
                                                                std::chrono::milliseconds limit) {
  EventStream* raw = stream.get();
  net::steady_timer idle(raw->strand);
  auto expired = std::make_shared<bool>(false);
  idle.expires_after(limit);
  idle.async_wait([stream, expired](boost::system::error_code ec) {
    if (ec) return;
    *expired = true;
    if (stream->plain) beast::get_lowest_layer(*stream->plain).close();
    if (stream->secure) beast::get_lowest_layer(*stream->secure).close();
  });
  boost::system::error_code ec;
  // async_read appends to the buffer, so the previous message has to be emptied out first.
  raw->buffer.clear();
  bool text = true;
  co_await raw->with_stream([raw, &ec](auto& ws) {
    ws.read_message_max(kMessageMax);
    return ws.async_read(raw->buffer, net::redirect_error(net::use_awaitable, ec));
  });
  idle.cancel();
  // Checked before `ec`, because the timer's close also makes the read fail and would otherwise be
  // reported as a lost connection.
  if (*expired) co_return fail(SyncError::offline("events connection idle"));
  if (ec == websocket::error::closed) co_return fail(SyncError::offline("events connection closed"));
  if (ec) co_return fail(SyncError::offline("events connection lost: " + ec.message()));
  // got_text describes the latest message read, so it is asked only after the read has succeeded.
  raw->with_stream([&text](auto& ws) { text = ws.got_text(); });
  co_return EventReader::Message{beast::buffers_to_string(raw->buffer.data()), text};
}

// `text` is taken by value so that it lives in this coroutine's frame until the write ends; the
// buffer passed to Beast only points at it.
net::awaitable<SyncResult<void>> write_on_strand(std::shared_ptr<EventStream> stream, std::string text) {
  boost::system::error_code ec;
  EventStream* raw = stream.get();
  const std::string* body = &text;
  co_await raw->with_stream([body, &ec](auto& ws) {
    ws.text(true);
    return ws.async_write(net::buffer(*body), net::redirect_error(net::use_awaitable, ec));
  });
  if (ec) co_return fail(SyncError::offline("events connection lost: " + ec.message()));
  co_return SyncResult<void>();
}

// Finishes once the ping, with an empty payload, is sent. It does not wait for the pong, so
// success does not show that the peer is answering.
net::awaitable<SyncResult<void>> ping_on_strand(std::shared_ptr<EventStream> stream) {
  boost::system::error_code ec;
  co_await stream->with_stream(
      [&ec](auto& ws) { return ws.async_ping(websocket::ping_data{}, net::redirect_error(net::use_awaitable, ec)); });
  if (ec) co_return fail(SyncError::offline("events connection lost: " + ec.message()));
  co_return SyncResult<void>();
}

net::awaitable<void> close_on_strand(std::shared_ptr<EventStream> stream) {
  boost::system::error_code ec;
  co_await stream->with_stream(
      [&ec](auto& ws) { return ws.async_close(websocket::close_code::normal, net::redirect_error(net::use_awaitable, ec)); });
  // A close that cannot finish its handshake still ends the stream.
  if (ec) {
    if (stream->plain) beast::get_lowest_layer(*stream->plain).close();
    if (stream->secure) beast::get_lowest_layer(*stream->secure).close();
  }
}

}  // namespace

EventReader::EventReader(std::shared_ptr<EventStream> stream)
    : stream_(std::move(stream)), mu_(std::make_unique<sync::AsyncMutex>()) {}
EventReader::~EventReader() = default;

// The local copy keeps the stream alive during the wait, but the lock belongs to the reader, which
// must outlive the call. `limit` starts after the lock is obtained: of two reads begun together
// with 30 s each, the second may take up to 60 s.
net::awaitable<SyncResult<EventReader::Message>> EventReader::read(std::chrono::milliseconds limit) {
  std::shared_ptr<EventStream> stream = stream_;
  auto locking = mu_->lock();
  sync::AsyncMutex::Guard held = co_await std::move(locking);
  auto op = net::co_spawn(stream->strand, read_on_strand(stream, limit), net::use_awaitable);
  co_return co_await std::move(op);
}

// Beast allows one write at a time on a stream, so write, ping and close share this lock. It
// covers this object only, hence one writer per stream, as open_events creates.
EventWriter::EventWriter(std::shared_ptr<EventStream> stream)
    : stream_(std::move(stream)), mu_(std::make_unique<sync::AsyncMutex>()) {}
EventWriter::~EventWriter() = default;

net::awaitable<SyncResult<void>> EventWriter::write(std::string text) {
  std::shared_ptr<EventStream> stream = stream_;
  auto locking = mu_->lock();
  sync::AsyncMutex::Guard held = co_await std::move(locking);
  auto op = net::co_spawn(stream->strand, write_on_strand(stream, std::move(text)), net::use_awaitable);
  co_return co_await std::move(op);
}

net::awaitable<SyncResult<void>> EventWriter::ping() {
  std::shared_ptr<EventStream> stream = stream_;
  auto locking = mu_->lock();
  sync::AsyncMutex::Guard held = co_await std::move(locking);
  auto op = net::co_spawn(stream->strand, ping_on_strand(stream), net::use_awaitable);
  co_return co_await std::move(op);
}

// Waits its turn behind a write or ping in progress, so a message already being sent is not cut
// off by the close frame.
net::awaitable<void> EventWriter::close() {
  std::shared_ptr<EventStream> stream = stream_;
  auto locking = mu_->lock();
  sync::AsyncMutex::Guard held = co_await std::move(locking);
  auto op = net::co_spawn(stream->strand, close_on_strand(stream), net::use_awaitable);
  co_await std::move(op);
}

std::string events_url(std::string_view base) {
  std::string url(base);
  if (auto p = url.find("https://"); p != std::string::npos) url.replace(p, 8, "wss://");
  if (auto p = url.find("http://"); p != std::string::npos) url.replace(p, 7, "ws://");
  return url + "/v2/events";
}

net::awaitable<SyncResult<EventConnection>> open_events(std::shared_ptr<Transport> t, std::string token) {
  SyncResult<std::string> base = co_await select_server(*t);
  if (!base) co_return fail(std::move(base).error());
  const std::string url = events_url(*base);
  std::optional<EventsTarget> target = parse_events_url(url);
  std::string failure;
  bool timed_out = false;
  // Tested before connecting, so the token is not sent over an events connection to a refused
  // address.
  if (!allowed_base_url(*base)) {
    failure = "refused address " + *base + ": only https, or http to a loopback address";
  } else if (!target) {
    if (url.starts_with("ws")) co_return fail(SyncError::internal("events URL without a host: " + url));
    failure = "unsupported URL scheme";
  } else {
    // Each connection gets its own strand over the transport's executor. connect is spawned on it,
    // since the deadline handler touches the same stream and must not run alongside.
    auto impl = std::make_shared<EventStream>(net::make_strand(t->executor()));
    Opened opened = co_await net::co_spawn(impl->strand,
                                          connect(impl, *target, t->pin_for(*base), t->options().ca_file, token,
                                                  t->options().events_timeout),
                                          net::use_awaitable);
    if (opened.failure.empty()) {
      co_return EventConnection{std::make_shared<EventWriter>(opened.impl), std::make_shared<EventReader>(opened.impl)};
    }
    failure = std::move(opened.failure);
    timed_out = opened.timed_out;
  }
  t->forget_server(*base);
  if (timed_out) co_return fail(SyncError::offline("events connection timed out"));
  // A failed opening yields only a message text, so an ordinary call with the same token is made
  // to find a more exact cause. If get_me fails, its error is returned; if it succeeds, the events
  // failure is reported as offline. A timeout returns earlier, without this extra request.
  SyncResult<proto::MeResponse> me = co_await get_me(*t, token);
  if (!me) co_return fail(std::move(me).error());
  co_return fail(SyncError::offline("events connection failed: " + failure));
}

}  // namespace plumwick::transport
