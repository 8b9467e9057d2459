// The loopback shell's server: HTTP and one WebSocket on 127.0.0.1.
//
// Every request must carry a Host of exactly "127.0.0.1:PORT" and, when it
// has an Origin, exactly "http://127.0.0.1:PORT"; /invoke/ and /events also
// need the per-launch token (header "X-Plumwick-Token", or the query
// parameter "t"). Anything else answers 403 and runs nothing; the checks run
// on the request's header, before any of its body is read, and a body over
// the limit answers 413. At most `max_connections` connections (WebSockets
// included) are open at once, and one idle for `idle_timeout` is closed. When
// all places are taken, an arriving connection takes the place of the one
// that has waited longest for a request's header without ever showing the
// token; only when there is none is the new one closed. The embedded
// assets are the same for every install and hold nothing secret, so the page
// and its files load without the token (a browser cannot attach it to them);
// the page reads the token from the address's fragment. No CORS headers are
// ever sent; every answer forbids framing and referrers.
//
//   POST /invoke/NAME   body: the arguments (JSON)  -> 200 {"ok":VALUE} | {"err":REJECTION}
//   GET  /events?t=...  WebSocket; every event as one text message
//   GET  /att/A/P/X?t=... an attachment's bytes (see file_answer.h), streamed
//                       from its file, with byte ranges; token required
//   anything else       the embedded assets, when a source is given
//
// The server speaks JSON text; it does not read the values. The token is
// never logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "desktop/shell/file_answer.h"

namespace plumwick::desktop::shell {

// Answers one call, once, from any thread. Dropping it unanswered rejects the
// call with "el comando terminó sin respuesta".
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

  // VALUE and REJECTION are JSON texts.
  void resolve(std::string value_json);
  void reject(std::string rejection_json);
  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

class CallSink {
 public:
  virtual ~CallSink() = default;
  // Returns false for a name it does not know, leaving `reply` untouched; the
  // server then rejects the call with "Command NAME not found". Otherwise it
  // answers through `reply` now or later (moving it out to keep it).
  virtual bool call(const std::string& name, std::string args_json, Reply& reply) = 0;
};

struct Asset {
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};
// Looks up a path ("/", "/app.js") served on PORT; none answers 404.
using AssetSource = std::function<std::optional<Asset>(std::string_view path, uint16_t port)>;

struct ServerOptions {
  uint16_t port = 0;  // 0: a free port chosen by the system
  std::string token;  // see make_token()
  size_t max_queued_events = 1024;        // per WebSocket client; more drops the client
  std::function<void()> on_client;        // after each WebSocket client connects (network thread)
  size_t max_body_bytes = 64u << 20;      // request bodies
  size_t max_connections = 64;            // see above
  std::chrono::milliseconds idle_timeout{15'000};  // waiting for a request's header
  AssetSource assets;
  AttachmentSource attachments;  // none: /att/ answers 404
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1 and starts serving on its own network thread.
  static Result<std::unique_ptr<LoopbackServer>> start(ServerOptions options, CallSink& sink);
  ~LoopbackServer();  // stop()
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT/#t=TOKEN"
  std::string launch_url() const;
  // Sends one text message to every connected WebSocket client.
  void broadcast(std::string message);
  size_t client_count() const;
  // Closes the listener and every connection; answers arriving later are dropped.
  void stop();

  struct Impl;

 private:
  explicit LoopbackServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// 32 random bytes as 64 lowercase hexadecimal digits.
std::string make_token();
// Compares in time independent of where the texts differ.
bool token_equals(std::string_view a, std::string_view b);
// A JSON string literal for TEXT (UTF-8 passed through).
std::string json_quote(std::string_view text);

}  // namespace plumwick::desktop::shell
