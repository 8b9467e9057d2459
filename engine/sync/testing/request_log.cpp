/*
 * Records requests and connection counts under one mutex, so threads can log while a test reads or
 * clears. `add` files a masked entry for display and, for reads, a second full copy for replay.
 */
#include "engine/sync/testing/request_log.h"

#include <cctype>

namespace plumwick::sync_test {
namespace {

// Header names ignore case, so "COOKIE" matches as well. The cast matters because `tolower` is
// undefined for negative values.
bool is_secret_header(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "authorization" || lower == "x-plumwick-invite-auth" || lower == "cookie";
}

}  // namespace

// Gives the connection's number, starting at 1, and at 1 again after `clear`.
std::uint64_t RequestLog::connection_opened() {
  std::lock_guard lock(mu_);
  return ++connections_;
}

void RequestLog::handshake_done() {
  std::lock_guard lock(mu_);
  ++handshakes_;
}

void RequestLog::add(std::uint64_t connection, const Request& r, const std::string& route, std::int64_t answer_us) {
  LoggedRequest l{connection, r.method, r.target, route, {}, r.body.size(), answer_us};
  for (const auto& [k, v] : r.headers) l.headers.emplace_back(k, is_secret_header(k) ? "<hidden>" : v);
  const bool read = r.method == "GET" || r.method == "HEAD";
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(l));
  // Built from `r`, not from the masked entry, so the credentials survive for the replay. Both
  // lists grow under the same lock and keep the same order.
  if (read) reads_.push_back(Request{r.method, r.target, r.path, r.query, {}, r.headers, {}, {}, {}});
}

// Returns a copy, so a replay runs without the lock and can itself be logged.
std::vector<Request> RequestLog::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
  reads_.clear();
  connections_ = 0;
  handshakes_ = 0;
}

json::Value RequestLog::to_json() const {
  // Held throughout, so the counts and the list show the same moment.
  std::lock_guard lock(mu_);
  json::Array list;
  for (const LoggedRequest& l : requests_) {
    json::Object headers;
    for (const auto& [k, v] : l.headers) headers.insert(k, v);
    json::Object o;
    o.insert("connection", static_cast<std::int64_t>(l.connection));
    o.insert("method", l.method);
    o.insert("target", l.target);
    o.insert("route", l.route);
    o.insert("headers", std::move(headers));
    o.insert("bodySize", static_cast<std::int64_t>(l.body_size));
    o.insert("answerUs", l.answer_us);
    list.push_back(std::move(o));
  }
  json::Object out;
  out.insert("connections", static_cast<std::int64_t>(connections_));
  out.insert("handshakes", static_cast<std::int64_t>(handshakes_));
  out.insert("requests", std::move(list));
  return out;
}

}  // namespace plumwick::sync_test
