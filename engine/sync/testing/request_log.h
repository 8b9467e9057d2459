// Every request the test server read, in order, and the count of TLS
// handshakes and connections, so tests can count probes and retries. Secret
// headers ("Authorization", "X-Plumwick-Invite-Auth", "Cookie") are shown
// by name only, their value replaced by "<hidden>". The reads among them
// (GET and HEAD, which carry no body) are also kept whole, secrets
// included, for a replay inside the server (`reads`); they never leave it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "engine/sync/testing/router.h"

namespace plumwick::sync_test {

struct LoggedRequest {
  std::uint64_t connection = 0;
  std::string method;
  std::string target;
  std::string route;  // the route key that matched, or "METHOD path"
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t body_size = 0;
  // The server's own time to make the answer: from when its handler holds
  // the route lock (a request waiting for another's is not counted twice).
  std::int64_t answer_us = 0;
};

class RequestLog {
 public:
  std::uint64_t connection_opened();
  void handshake_done();
  void add(std::uint64_t connection, const Request& r, const std::string& route, std::int64_t answer_us = 0);
  void clear();
  // {"connections":N,"handshakes":N,"requests":[{"connection","method",
  // "target","route","headers":{...},"bodySize","answerUs"},...]}
  json::Value to_json() const;
  // The GET and HEAD requests of the log as they were read, in order.
  std::vector<Request> reads() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t connections_ = 0;
  std::uint64_t handshakes_ = 0;
  std::vector<LoggedRequest> requests_;
  std::vector<Request> reads_;
};

}  // namespace plumwick::sync_test
