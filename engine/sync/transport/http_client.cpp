#include "engine/sync/transport/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/sync/transport/pin_verifier.h"

namespace plumwick::transport {
namespace net = boost::asio;

namespace {

constexpr const char* kUserAgent = "Plumwick-desktop/1.0.12";
constexpr long kIdleSeconds = 60;
constexpr long kMaxHostConnections = 6;
// Bodies of blob chunks (megabytes) go through the socket in pieces of
// this size instead of curl's 16 KB (received) and 64 KB (sent): each
// piece costs a turn of the event loop.
constexpr long kLargeBodyBuffer = 1L << 20;

using Outcome = Checked<Response, SendError>;
using Completion = std::move_only_function<void(Outcome)>;

std::unexpected<SendError> cancelled() { return std::unexpected(SendError{SendError::Kind::cancelled, "request cancelled"}); }

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer;
CURLcode pin_context(CURL*, void* ssl_ctx, void* parm);

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpCall call;
  Response response;
  std::shared_ptr<PinVerifier> pin;
  char error[CURL_ERROR_SIZE] = {};
  // Taken under the client's `mu`: by `finish`, or by `cancel` from any
  // thread (a transfer without it was cancelled).
  Completion done;
  std::uint64_t seq = 0;  // the order of its `perform`

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

CURLcode pin_context(CURL*, void* ssl_ctx, void* parm) {
  auto* t = static_cast<Transfer*>(parm);
  return PinVerifier::install(static_cast<SSL_CTX*>(ssl_ctx), t->pin) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t max = t->call.max_body;
  if (t->response.body.empty() && max > static_cast<std::size_t>(kLargeBodyBuffer)) {
    // A large answer is kept in one allocation of its announced length.
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      t->response.body.reserve(std::min(static_cast<std::size_t>(length), max));
  }
  if (max != 0 && t->response.body.size() + size * n > max) {
    // Returning less than given makes the client abort the transfer.
    t->response.body_over_limit = true;
    return 0;
  }
  t->response.body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new (final or interim) answer
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

}  // namespace

// ---- The multi handle on the executor ------------------------------------

struct HttpClient::Impl : std::enable_shared_from_this<Impl> {
  struct Watch {
    explicit Watch(net::strand<net::any_io_executor>& s) : sd(s) {}
    net::posix::stream_descriptor sd;
    curl_socket_t fd = CURL_SOCKET_BAD;
    int what = 0;
    bool reading = false, writing = false, active = true;
  };

  Impl(net::any_io_executor executor, HttpClientConfig c)
      : strand(net::make_strand(executor)), timer(strand), config(std::move(c)) {
    global_init();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Over HTTP/1.1 a burst of calls queues for a few kept connections
    // instead of opening one each (HTTP/2 multiplexes them on one).
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
  }

  ~Impl() {
    for (auto& [easy, t] : transfers) curl_multi_remove_handle(multi, easy);
    transfers.clear();
    curl_multi_cleanup(multi);  // closes the connections, telling on_socket
    for (auto& [fd, w] : sockets) release(*w);
  }

  // The client is gone: stop waiting, so nothing keeps this alive.
  void shutdown() {
    timer.cancel();
    for (auto& [fd, w] : sockets) release(*w);
  }

  // Any thread. A pending transfer's completion owns the awaiting task,
  // which may own (through its account) the client and so this state: it
  // is taken out and run here, not left waiting for an answer that may
  // never come. The transfers themselves leave the multi handle on the
  // strand.
  void cancel() {
    std::vector<Completion> dropped;
    {
      std::lock_guard lock(mu);
      cancel_before = issued.load();
      for (auto& [easy, t] : transfers)
        if (t->done) dropped.push_back(std::exchange(t->done, nullptr));
    }
    for (Completion& done : dropped) done(cancelled());
    net::post(strand, [w = weak_from_this()] {
      if (auto self = w.lock()) self->remove_cancelled();
    });
  }

  void remove_cancelled() {
    std::vector<std::unique_ptr<Transfer>> removed;
    {
      std::lock_guard lock(mu);
      for (auto it = transfers.begin(); it != transfers.end();) {
        if (it->second->done) {
          ++it;
          continue;
        }
        removed.push_back(std::move(it->second));
        it = transfers.erase(it);
      }
    }
    for (auto& t : removed) curl_multi_remove_handle(multi, t->easy);
  }

  static void release(Watch& w) {
    w.active = false;
    if (w.sd.is_open()) (void)w.sd.release();
  }

  // Every call below runs on the strand.
  void start(std::unique_ptr<Transfer> t) {
    CURL* e = curl_easy_init();
    if (!e) {
      t->done(std::unexpected(SendError{SendError::Kind::network, "cannot start an HTTP request"}));
      return;
    }
    t->easy = e;
    if (t->call.answer_room.capacity() > 0) {
      t->response.body = std::move(t->call.answer_room);
      t->response.body.clear();
    }
    const HttpCall& c = t->call;
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(config.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(config.total_timeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleSeconds);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // A resumed session skips the certificate check: every connection
    // makes a full handshake, so the pin is always verified.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, config.bulk ? long(CURL_HTTP_VERSION_1_1) : long(CURL_HTTP_VERSION_2TLS));
    if (!config.bulk) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    if (config.bulk) curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kLargeBodyBuffer);
    if (c.max_body > static_cast<std::size_t>(kLargeBodyBuffer)) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kLargeBodyBuffer);
    if (c.fresh_connection) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (config.pin) {
      t->pin = std::make_shared<PinVerifier>(*config.pin);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &pin_context);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
      // The pin names the certificate; its host name is not asked for.
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
      // The pin check replaces the chain check, so no CA list is read: the
      // system's bundle would be parsed again for every new connection.
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    } else if (!config.ca_file.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, config.ca_file.c_str());
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

    const bool has_body = c.body.kind != RequestBody::Kind::none;
    if (c.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (c.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    }
    if (has_body || c.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(c.body.data().size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, c.body.data().data());
    }
    for (const auto& [name, value] : c.headers) {
      // "Name;" is how curl sends a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->headers = curl_slist_append(t->headers, line.c_str());
    }
    if (c.body.kind == RequestBody::Kind::json) t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
    else if (c.body.kind == RequestBody::Kind::bytes)
      t->headers = curl_slist_append(t->headers, "Content-Type: application/octet-stream");
    else t->headers = curl_slist_append(t->headers, "Content-Type:");
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

    Transfer* raw = t.get();
    {
      std::unique_lock lock(mu);
      if (t->seq < cancel_before) {  // cancelled before it started
        lock.unlock();
        Completion done = std::exchange(t->done, nullptr);
        t.reset();
        done(cancelled());
        return;
      }
      transfers.emplace(e, std::move(t));
    }
    if (curl_multi_add_handle(multi, e) != CURLM_OK) finish(raw, CURLE_FAILED_INIT);
  }

  void finish(Transfer* t, CURLcode code) {
    CURL* e = t->easy;
    std::unique_ptr<Transfer> owned;
    Completion done;
    {
      std::lock_guard lock(mu);
      auto node = transfers.extract(e);
      if (node.empty()) return;
      owned = std::move(node.mapped());
      done = std::exchange(owned->done, nullptr);
    }
    curl_multi_remove_handle(multi, e);
    if (!done) return;  // cancelled
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK || status > 0) {
      owned->response.status = static_cast<int>(status);
      if (owned->response.body_over_limit)
        owned->response.body_error = std::string(kAnswerTooLong) + " " + std::to_string(owned->call.max_body) + " bytes";
      else if (code != CURLE_OK)
        owned->response.body_error = text_of(*owned, code);
      done(std::move(owned->response));
      return;
    }
    long sent = 0;
    curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &sent);
    ClientFailure failure{code, text_of(*owned, code), {}, sent > 0};
    if (owned->pin && !owned->pin->mismatch().empty()) failure.causes.push_back(owned->pin->mismatch());
    done(std::unexpected(classify_send_error(failure)));
  }

  static std::string text_of(const Transfer& t, CURLcode code) {
    return t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
  }

  void drain() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
      if (t) finish(t, m->data.result);
    }
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    drain();
  }

  static bool ready(curl_socket_t fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP));
  }

  // Waits for the socket to become ready in the directions curl wants. The
  // reactor reports edges, so readiness already there is acted on at once.
  void arm(const std::shared_ptr<Watch>& w) {
    if (!w->active) return;
    if ((w->what & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      if (ready(w->fd, POLLIN)) {
        net::post(strand, [self = shared_from_this(), w] { self->fire(w, CURL_CSELECT_IN, true); });
      } else {
        w->sd.async_wait(net::posix::stream_descriptor::wait_read,
                         net::bind_executor(strand, [self = shared_from_this(), w](boost::system::error_code ec) {
                           if (ec) w->reading = false;
                           else self->fire(w, CURL_CSELECT_IN, true);
                         }));
      }
    }
    if ((w->what & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      if (ready(w->fd, POLLOUT)) {
        net::post(strand, [self = shared_from_this(), w] { self->fire(w, CURL_CSELECT_OUT, false); });
      } else {
        w->sd.async_wait(net::posix::stream_descriptor::wait_write,
                         net::bind_executor(strand, [self = shared_from_this(), w](boost::system::error_code ec) {
                           if (ec) w->writing = false;
                           else self->fire(w, CURL_CSELECT_OUT, false);
                         }));
      }
    }
  }

  void fire(const std::shared_ptr<Watch>& w, int events, bool read) {
    (read ? w->reading : w->writing) = false;
    if (!w->active) return;
    act(w->fd, events);
    arm(w);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->sockets.end()) {
        release(*it->second);
        self->sockets.erase(it);
      }
      return 0;
    }
    if (it == self->sockets.end()) {
      auto w = std::make_shared<Watch>(self->strand);
      boost::system::error_code ec;
      w->sd.assign(fd, ec);
      if (ec) return -1;
      w->fd = fd;
      it = self->sockets.emplace(fd, std::move(w)).first;
    }
    it->second->what = what;
    // Arm after curl returns: a wait must not complete inside its call.
    if (auto owner = self->weak_from_this().lock())
      net::post(self->strand, [owner = std::move(owner), w = it->second] { owner->arm(w); });
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait(net::bind_executor(self->strand, [w = self->weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto s = w.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  net::strand<net::any_io_executor> strand;
  net::steady_timer timer;
  HttpClientConfig config;
  CURLM* multi = nullptr;
  std::map<curl_socket_t, std::shared_ptr<Watch>> sockets;
  // Changed on the strand, read by `cancel` too: under `mu`.
  std::mutex mu;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;
  std::atomic<std::uint64_t> issued{0};  // calls performed so far
  std::uint64_t cancel_before = 0;       // calls before this one are cancelled
};

HttpClient::HttpClient(net::any_io_executor executor, HttpClientConfig config)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(config))) {}

HttpClient::~HttpClient() {
  impl_->cancel();
  net::post(impl_->strand, [impl = impl_] { impl->shutdown(); });
}

void HttpClient::cancel() { impl_->cancel(); }

namespace {

// The initiation of a transfer. It holds plain pointers only: GCC 12 may
// destroy an awaited operation's initiation object twice, so it must own
// nothing; the awaiting frame keeps the client state and the call alive.
struct StartTransfer {
  HttpClient::Impl* impl;
  HttpCall* call;
  template <class Handler>
  void operator()(Handler handler) const {
    auto home = net::get_associated_executor(handler, impl->strand.get_inner_executor());
    auto t = std::make_unique<Transfer>();
    t->seq = impl->issued.fetch_add(1);
    t->call = std::move(*call);
    t->done = [handler = std::move(handler), work = net::make_work_guard(home)](Outcome o) mutable {
      auto ex = work.get_executor();
      net::post(ex, [handler = std::move(handler), o = std::move(o)]() mutable { std::move(handler)(std::move(o)); });
    };
    net::post(impl->strand, [owner = impl->shared_from_this(), t = std::move(t)]() mutable {
      owner->start(std::move(t));
    });
  }
};

}  // namespace

net::awaitable<Outcome> HttpClient::perform(HttpCall call) {
  std::shared_ptr<Impl> impl = impl_;
  co_return co_await net::async_initiate<decltype(net::use_awaitable), void(Outcome)>(StartTransfer{impl.get(), &call},
                                                                                      net::use_awaitable);
}

}  // namespace plumwick::transport
