/*
 * Turns a server list and a certificate pin into requests: `create` cleans its input and builds
 * the HTTP clients up front, and `send` checks the address, assembles the headers and hands the
 * call to the client that `client_for` selects. The driver's steps share `servers_` and
 * `current_`: `candidates` gives the order to try, `accept_server` records the accepted one and
 * `forget_server` drops it. When `accept_server` returns true, `notify_servers_changed` lets the
 * listener store the new order. `state_mu_` guards the lists and the current server; `pin_` and
 * the clients stay fixed after construction and are read without it.
 */
#include "engine/sync/transport/transport.h"

#include <algorithm>

#include "engine/sync/transport/http_client.h"
#include "engine/sync/transport/text.h"

namespace plumwick::transport {

// Separators vanish along with the case, so "AB:CD 0f" and "abcd0f" become the same pin. Text
// without a single hexadecimal digit comes out empty, which means no pin.
std::string normalise_pin(std::string_view pin) {
  std::string out;
  for (char c : pin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
  }
  return out;
}

bool allowed_base_url(std::string_view base) {
  if (base.starts_with("https://")) return true;
  if (!base.starts_with("http://")) return false;
  std::string_view rest = base.substr(7);
  if (rest.starts_with("[::1]")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with("127.")) {
    std::size_t n = 0;
    while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.')) ++n;
    if (std::ranges::count(rest.substr(0, n), '.') != 3) return false;
    rest.remove_prefix(n);
  } else {
    return false;
  }
  return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

Transport::Transport(boost::asio::any_io_executor executor, std::vector<std::string> servers, std::string pin,
                     std::vector<std::string> system_roots, TransportOptions options)
    : executor_(std::move(executor)),
      pin_(std::move(pin)),
      options_(std::move(options)),
      servers_(std::move(servers)),
      system_roots_(std::move(system_roots)) {
  const std::optional<std::string> pinned = pin_.empty() ? std::nullopt : std::optional(pin_);
  // In the order of ClientKind.
  const HttpClientConfig configs[6] = {
      {pinned, false, options_.connect_timeout, options_.standard_timeout, options_.ca_file},
      {pinned, true, options_.connect_timeout, options_.bulk_timeout, options_.ca_file},
      {std::nullopt, false, options_.connect_timeout, options_.standard_timeout, options_.ca_file},
      {std::nullopt, true, options_.connect_timeout, options_.bulk_timeout, options_.ca_file},
      {pinned, true, options_.connect_timeout, options_.bulk_timeout, options_.ca_file},
      {std::nullopt, true, options_.connect_timeout, options_.bulk_timeout, options_.ca_file},
  };
  // The index is the numeric value of `ClientKind`, which `client` casts back, so a reordered enum
  // needs the table above reordered with it. The last two rows repeat the settings of rows 1 and 3
  // to give the second bulk lane a client of its own.
  for (int i = 0; i < 6; ++i) clients_[i] = std::make_unique<HttpClient>(executor_, configs[i]);
}

Transport::~Transport() = default;

std::shared_ptr<Transport> Transport::create(boost::asio::any_io_executor executor, std::vector<std::string> servers,
                                             std::string_view pin, std::vector<std::string> system_roots,
                                             TransportOptions options) {
  std::vector<std::string> kept;
  for (const std::string& s : servers) {
    std::string u = clean_base_url(s);
    if (!u.empty() && std::ranges::find(kept, u) == kept.end()) kept.push_back(std::move(u));
  }
  // Cleaned the same way as the servers, because `on_system_roots` compares whole strings and a
  // leftover "/" would make a server miss its entry.
  for (std::string& r : system_roots) r = clean_base_url(r);
  // The constructor is private, which `std::make_shared` cannot reach, hence the plain `new`.
  return std::shared_ptr<Transport>(new Transport(std::move(executor), std::move(kept), normalise_pin(pin),
                                                  std::move(system_roots), std::move(options)));
}

std::shared_ptr<Transport> Transport::from_endpoints(boost::asio::any_io_executor executor,
                                                     const std::vector<sync::ServerEndpoint>& endpoints,
                                                     TransportOptions options) {
  std::vector<std::string> servers;
  std::string pin;
  for (const sync::ServerEndpoint& e : endpoints) {
    servers.push_back(e.url);
    if (pin.empty() && e.cert_sha256 && !e.cert_sha256->empty()) pin = *e.cert_sha256;
  }
  return create(std::move(executor), std::move(servers), pin, sync::unpinned_urls(endpoints), std::move(options));
}

// Takes no lock itself: callers already hold `state_mu_`, and locking that mutex a second time on
// the same thread would deadlock.
bool Transport::on_system_roots(std::string_view base) const {
  return std::ranges::find(system_roots_, base) != system_roots_.end();
}

std::vector<sync::ServerEndpoint> Transport::endpoints() const {
  std::lock_guard lock(state_mu_);
  std::vector<sync::ServerEndpoint> out;
  for (const std::string& s : servers_) {
    std::optional<std::string> pin;
    if (!pin_.empty() && !on_system_roots(s)) pin = pin_;
    out.push_back({s, std::move(pin)});
  }
  return out;
}

std::optional<std::string> Transport::pin_for(std::string_view base) const {
  if (pin_.empty()) return std::nullopt;
  std::lock_guard lock(state_mu_);
  if (on_system_roots(base)) return std::nullopt;
  return pin_;
}

std::vector<std::string> Transport::servers() const {
  std::lock_guard lock(state_mu_);
  return servers_;
}

std::vector<std::string> Transport::system_roots() const {
  std::lock_guard lock(state_mu_);
  return system_roots_;
}

std::optional<std::string> Transport::current_server() const {
  std::lock_guard lock(state_mu_);
  return current_;
}

void Transport::set_servers_listener(ServersListener listener) {
  std::lock_guard lock(listener_mu_);
  listener_ = std::move(listener);
}

void Transport::set_store_failure_sink(std::function<void(const Error&)> sink) {
  std::lock_guard lock(listener_mu_);
  store_failure_sink_ = std::move(sink);
}

std::optional<Error> Transport::last_store_failure() const {
  std::lock_guard lock(listener_mu_);
  return last_store_failure_;
}

// The lists are copied and the state lock released before the listener runs, so the listener may
// call `servers` or `current_server`. The listener and the sink both run under `listener_mu_`;
// calling either setter or `last_store_failure` from inside them would deadlock. Without a
// listener nothing is stored and no failure is recorded.
void Transport::notify_servers_changed() {
  std::vector<std::string> servers, roots;
  {
    std::lock_guard lock(state_mu_);
    servers = servers_;
    roots = system_roots_;
  }
  std::lock_guard lock(listener_mu_);
  if (!listener_) return;
  Result<void> stored = listener_(servers, roots);
  if (stored) return;
  last_store_failure_ = stored.error();
  if (store_failure_sink_) store_failure_sink_(stored.error());
}

// Chunks 0, 2, 4 take the first lane and 1, 3, 5 the second, so neighbouring chunks use different
// clients.
BulkLane bulk_lane(std::int64_t chunk) { return chunk % 2 == 0 ? BulkLane::first : BulkLane::second; }

// Size decides for a PUT and the lane for other methods. A 300,000-byte PUT is bulk even without a
// lane, a 1,000-byte PUT stays standard even with one, and a GET naming `second` gets the second
// bulk client.
ClientKind Transport::client_for(std::string_view base, std::string_view method, const RequestBody& body,
                                 BulkLane lane) const {
  const bool large_put = method == "PUT" && body.kind == RequestBody::Kind::bytes && body.data().size() >= 262144;
  // A chunk's answer may be megabytes, and is not known before it comes;
  // a chunk sent is bulk by its size, as any other upload.
  const bool bulk = large_put || (lane != BulkLane::none && method != "PUT");
  const bool second = lane == BulkLane::second;
  bool system = pin_.empty();
  if (!system) {
    // Without a pin the answer is already known, so the lock is taken just when the list has to be
    // searched.
    std::lock_guard lock(state_mu_);
    system = on_system_roots(base);
  }
  if (system) return !bulk ? ClientKind::system : second ? ClientKind::system_bulk_second : ClientKind::system_bulk;
  return !bulk ? ClientKind::pinned : second ? ClientKind::pinned_bulk_second : ClientKind::pinned_bulk;
}

HttpClient& Transport::client(ClientKind kind) { return *clients_[static_cast<int>(kind)]; }

void Transport::cancel_requests() {
  for (auto& c : clients_) c->cancel();
}

// With B current and the list A, B, C, the result is B, A, C. It is a copy, so the driver can wait
// between attempts while other tasks reorder the list.
std::vector<std::string> Transport::candidates() const {
  std::lock_guard lock(state_mu_);
  std::vector<std::string> out;
  if (current_) out.push_back(*current_);
  for (const std::string& s : servers_)
    if (std::ranges::find(out, s) == out.end()) out.push_back(s);
  return out;
}

// With the list A, B, C, accepting C gives C, A, B. Erasing before inserting keeps the entry
// unique, and a server not yet listed is simply added in front. `current_` is set even when the
// order stays as it was and false is returned.
bool Transport::accept_server(const std::string& base) {
  std::lock_guard lock(state_mu_);
  current_ = base;
  if (!servers_.empty() && servers_.front() == base) return false;
  std::erase(servers_, base);
  servers_.insert(servers_.begin(), base);
  return true;
}

void Transport::forget_server(const std::string& base) {
  std::lock_guard lock(state_mu_);
  // Another task may have accepted a different server since this one failed, and that choice must
  // survive.
  if (current_ == base) current_.reset();
}

// The arguments are taken by value so that they live in the coroutine's frame across the wait. The
// coroutine keeps just a plain `this`, so the caller must hold the transport until it finishes.
boost::asio::awaitable<Checked<Response, SendError>> Transport::send(std::string base, std::string method,
                                                                     std::string path,
                                                                     std::optional<std::string> token, Headers extra,
                                                                     RequestBody body, bool fresh_connection,
                                                                     std::size_t max_body, std::string answer_room,
                                                                     BulkLane lane) {
  if (!allowed_base_url(base))
    co_return std::unexpected(SendError{SendError::Kind::network, "refused address " + base +
                                                                     ": only https, or http to a loopback address"});
  HttpCall call{std::move(method), base + path, {}, std::move(body), fresh_connection, max_body, std::move(answer_room)};
  call.headers.emplace_back("X-Plumwick-Protocol", "2");
  if (token) call.headers.emplace_back("Authorization", "Bearer " + *token);
  for (auto& h : extra) call.headers.push_back(std::move(h));
  // Runs after the token and the extra headers are added, so a line break in either ends the call
  // before anything is sent. The message names the header but leaves out its value, which may be
  // the token.
  for (const auto& [name, value] : call.headers)
    if (!header_value_ok(value))
      co_return std::unexpected(SendError{SendError::Kind::network, "header " + name + " is not legal header text"});
  // The method and body were moved into `call`, so the choice reads them from there, and it must
  // come before `call` is moved on.
  HttpClient& c = client(client_for(base, call.method, call.body, lane));
  co_return co_await c.perform(std::move(call));
}

}  // namespace plumwick::transport
