// Faults scripted by tests. A fault names a route ("GET /v2/info", the
// route table's "METHOD pattern" key) or "*" for every request, and a kind:
//   refuse     close each new connection at once, before the TLS handshake
//   hang       accept and then never answer (no handshake)
//   drop       read the request, then close without answering
//   drop_after handle the request, then close without answering (the
//              state changed; the answer is lost)
//   status     answer `status` with `body` (content type `contentType`)
//   truncate   handle the request, then send the answer's head and half of
//              its body, and close (the state changed; the answer is cut)
//   delay      wait `delayMs`, then answer normally
//   hold       wait until the faults are cleared (or the server stops), at
//              most `delayMs` (60 s when not given), then answer normally:
//              a test that needs a request still on its way is sure of it
//   late       handle the request, then wait `delayMs` before answering (the
//              answer shows the state from before the wait)
//   html503    a 503 with an HTML page
//   empty200   a 200 with an empty body
//   badutf8    a 200 whose body is not valid UTF-8
//   info404    GET /v2/info answers 404
//   info_v1    GET /v2/info lists protocol 1 only
//   reject_changes  a push of changes (also a live one) is refused change
//              by change with `code` ("role_forbidden" by default), and
//              nothing is stored
// and the kinds of answer_faults.h, which alter the handled answer. A
// "status" or "html503" answer carries `retryAfter` as its "Retry-After"
// header when given.
// "refuse" and "hang" act on connections and take "*" only. A fault acts
// `times` times (every time when negative).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::sync_test {

struct Fault {
  std::string route = "*";
  std::string kind;
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  std::int64_t delay_ms = 0;
  std::int64_t bytes = 0;  // "oversize": the answer's length
  std::string code;        // "reject_changes": the refusal's code
  std::string retry_after;
  std::int64_t times = -1;
};

// Reads a fault from its JSON object (members "route", "kind", "status",
// "body", "contentType", "delayMs", "bytes", "code", "retryAfter", "times").
Result<Fault> fault_from_json(const json::Value& v);

class FaultTable {
 public:
  void add(Fault f);
  void clear();
  // The connection-level fault ("refuse" or "hang") to apply now, counted.
  std::optional<Fault> take_connection_fault();
  // The request fault for the route `key`, counted; a route's own fault
  // comes before a "*" one.
  std::optional<Fault> take(const std::string& key);
  // Only a fault scripted for the route `key` itself, counted.
  std::optional<Fault> take_route(const std::string& key);
  // A "hold": waits until clear() or release_holds(), or `limit` passed.
  void hold(std::chrono::milliseconds limit);
  // Lets every waiting hold go on.
  void release_holds();
  // How many requests wait in a hold now.
  int held();

 private:
  std::optional<Fault> take_if(bool (*want)(const Fault&, const std::string&), const std::string& key);
  std::mutex mu_;
  std::vector<Fault> faults_;
  std::condition_variable released_;
  std::uint64_t releases_ = 0;  // counts clear() and release_holds()
  int held_ = 0;
};

}  // namespace plumwick::sync_test
