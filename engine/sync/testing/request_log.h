// Every request the test server read, in order, and the count of TLS
// handshakes and connections, so tests can count probes and retries. Secret
// headers ("Authorization", "X-Plumwick-Invite-Auth", "Cookie") are kept
// by name only, their value replaced by "<hidden>".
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

 private:
  mutable std::mutex mu_;
  std::uint64_t connections_ = 0;
  std::uint64_t handshakes_ = 0;
  std::vector<LoggedRequest> requests_;
};

}  // namespace plumwick::sync_test
