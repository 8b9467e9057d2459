// The sync-server client of one account: its servers in the order they are
// tried, the optional certificate pin, the servers reached through the
// system's root certificates instead, the current server (the one whose
// "/v2/info" was last accepted), the listener that stores a changed server
// list, and six HTTP clients (pinned or system roots, each standard --
// HTTP/2 or 1.1, 30 s -- or one of two bulk ones -- HTTP/1.1, 120 s).
//
// Shared by every task of the account (`std::shared_ptr`). Its operations
// are awaitables on the runtime's executor; they never block a thread and
// hold no lock across a wait. The state lock and the listener lock are never
// held together; the listener runs with only the listener lock held, so it
// may read the transport but must not install another listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "engine/sync/base/endpoints.h"
#include "engine/sync/transport/send.h"

namespace plumwick::proto {
struct ServerInfoV2;
}

namespace plumwick::transport {

// The longest answer each kind of route is read to: a single record (the
// server's information, a token, a key set), a list (the account summary,
// devices, rosters, members, the document list, the inbox), a page of
// changes and a set of snapshots (the server takes no change or snapshot
// longer than 64 MiB), and one sealed attachment chunk.
inline constexpr std::size_t kSmallAnswer = std::size_t{1} << 20;
inline constexpr std::size_t kListAnswer = std::size_t{16} << 20;
inline constexpr std::size_t kChangesAnswer = std::size_t{64} << 20;
inline constexpr std::size_t kSnapshotAnswer = std::size_t{64} << 20;
inline constexpr std::size_t kChunkAnswer = std::size_t{8} << 20;

// Limits and trust roots; tests shorten the limits and name their own
// authority.
struct TransportOptions {
  std::string ca_file;  // system roots: empty for the system's bundle
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds standard_timeout{30000};
  std::chrono::milliseconds bulk_timeout{120000};
  std::chrono::milliseconds events_timeout{10000};
};

// Called with copies of (server preference list, system-roots list) after a
// change. Returns the failure to store them, which the transport hands to
// `set_store_failure_sink`'s sink (it has nobody else to tell).
using ServersListener =
    std::function<Result<void>(const std::vector<std::string>& servers, const std::vector<std::string>& system_roots)>;

enum class ClientKind : std::uint8_t { pinned, pinned_bulk, system, system_bulk, pinned_bulk_second, system_bulk_second };

// The bulk client a blob chunk goes through. The chunks of a blob alternate
// between two (`bulk_lane`), each with its own connections and strand, so
// that the TLS work and copies of the chunks under way run on both of the
// runtime's threads, and no request waits for the other client's answers.
enum class BulkLane : std::uint8_t { none, first, second };
BulkLane bulk_lane(std::int64_t chunk);

class HttpClient;

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  // `servers` are trimmed, stripped of trailing "/", empty ones and
  // duplicates dropped; the pin keeps only its hexadecimal digits, lower
  // case (empty: no pin); `system_roots` are trimmed and stripped.
  static std::shared_ptr<Transport> create(boost::asio::any_io_executor executor, std::vector<std::string> servers,
                                           std::string_view pin, std::vector<std::string> system_roots,
                                           TransportOptions options = {});
  // Servers: every "url"; pin: the first non-empty "certSha256"; system
  // roots: every "url" without one.
  static std::shared_ptr<Transport> from_endpoints(boost::asio::any_io_executor executor,
                                                   const std::vector<sync::ServerEndpoint>& endpoints,
                                                   TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // One endpoint per server, in order; "certSha256" is the pin unless there
  // is none or the server is on the system-roots list.
  std::vector<sync::ServerEndpoint> endpoints() const;
  // The pin for `base`: none when there is no pin or `base` is on the
  // system-roots list.
  std::optional<std::string> pin_for(std::string_view base) const;
  const std::string& pin() const { return pin_; }
  std::vector<std::string> servers() const;
  std::vector<std::string> system_roots() const;
  std::optional<std::string> current_server() const;
  const TransportOptions& options() const { return options_; }
  boost::asio::any_io_executor executor() const { return executor_; }

  // Retry rule of the driver: a retryable call makes `attempt_count`
  // attempts, waiting attempt index x `retry_delay` before each further one.
  std::uint32_t attempt_count() const { return attempt_count_; }
  std::chrono::milliseconds retry_delay() const { return retry_delay_; }
  void set_attempt_count(std::uint32_t n) { attempt_count_ = n; }
  void set_retry_delay(std::chrono::milliseconds d) { retry_delay_ = d; }

  // Replaces the listener (none: `nullptr`).
  void set_servers_listener(ServersListener listener);
  // Where a listener's failure to store the list goes (the account logs it
  // and shows it); without a sink it is kept for `last_store_failure`.
  void set_store_failure_sink(std::function<void(const Error&)> sink);
  std::optional<Error> last_store_failure() const;
  // Copies the lists under the state lock, then calls the listener under
  // the listener lock.
  void notify_servers_changed();

  // The client a request uses: bulk for a PUT of raw bytes of 262,144 bytes
  // or more and for any other request that names a lane, the lane's bulk
  // client (the first without one); the system ones without a pin or for
  // a system-roots server.
  ClientKind client_for(std::string_view base, std::string_view method, const RequestBody& body,
                        BulkLane lane = BulkLane::none) const;

  // One exchange: base + path, "X-Plumwick-Protocol: 2", "Authorization:
  // Bearer <token>" when a token is given, the extra headers, the body's
  // content type. `fresh_connection` opens a new connection instead of
  // reusing one (the driver sets it for calls that must not be sent twice,
  // so the client never repeats them on a connection that went stale).
  // `max_body` bounds the answer's body (0: no bound); `answer_room` is
  // memory to receive it into (`HttpCall::answer_room`); `lane` picks the
  // bulk client (`client_for`).
  boost::asio::awaitable<Checked<Response, SendError>> send(std::string base, std::string method, std::string path,
                                                            std::optional<std::string> token, Headers extra,
                                                            RequestBody body, bool fresh_connection = false,
                                                            std::size_t max_body = 0, std::string answer_room = {},
                                                            BulkLane lane = BulkLane::none);

  // Ends every request sent or queued so far at once, failed "request
  // cancelled" and not retried; later requests run as usual. Any thread
  // (the account's stop: a request the server never answers must not keep
  // the stopped account's tasks, and so the account, alive).
  void cancel_requests();

  // GET "/v2/info" on `base`: protocol 2 required; learns the advertised
  // "urls" (and "publicUrl", added to the system-roots list too).
  boost::asio::awaitable<ExchangeResult<proto::ServerInfoV2>> probe(std::string base);

  // ---- State steps of the driver, each under the state lock ----
  // The current server first, then the preference list (each once).
  std::vector<std::string> candidates() const;
  // Makes `base` current and moves it to the front; true when the order
  // changed (the caller then notifies, with the lock released).
  bool accept_server(const std::string& base);
  // Clears the current server if it is still `base`.
  void forget_server(const std::string& base);

 private:
  Transport(boost::asio::any_io_executor executor, std::vector<std::string> servers, std::string pin,
            std::vector<std::string> system_roots, TransportOptions options);
  bool on_system_roots(std::string_view base) const;
  HttpClient& client(ClientKind kind);

  boost::asio::any_io_executor executor_;
  const std::string pin_;
  const TransportOptions options_;
  std::uint32_t attempt_count_ = 2;
  std::chrono::milliseconds retry_delay_{1000};
  std::unique_ptr<HttpClient> clients_[6];

  mutable std::mutex state_mu_;
  std::vector<std::string> servers_;
  std::vector<std::string> system_roots_;
  std::optional<std::string> current_;

  mutable std::mutex listener_mu_;
  ServersListener listener_;
  std::function<void(const Error&)> store_failure_sink_;
  std::optional<Error> last_store_failure_;
};

// Pin text as the transport keeps it: ASCII letters lower-cased, every
// character that is not a hexadecimal digit removed.
std::string normalise_pin(std::string_view pin);

// True for "https://..." and for "http://" to a loopback address
// (127.0.0.0/8, [::1]); plain http elsewhere would send the token in the
// clear.
bool allowed_base_url(std::string_view base);

}  // namespace plumwick::transport
