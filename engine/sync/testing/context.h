// What every route group of the test server shares: the state database,
// the server's own identity (URL, pin, bootstrap code, admin token), the
// fault table and request log, and the helpers that authenticate a caller
// and answer errors. Handlers run under the server's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/proto/codec.h"
#include "engine/sync/testing/blob_store.h"
#include "engine/sync/testing/event_hub.h"
#include "engine/sync/testing/faults.h"
#include "engine/sync/testing/request_log.h"
#include "engine/sync/testing/router.h"
#include "engine/sync/testing/state_db.h"

namespace plumwick::sync_test {

// The device a bearer token belongs to.
struct Caller {
  std::string user_id;
  std::string device_id;
};

struct Context {
  std::unique_ptr<StateDb> db;
  std::unique_ptr<BlobStore> blobs;
  std::string url;             // https://127.0.0.1:PORT
  std::string pin;             // the certificate's SHA-256 fingerprint
  std::string bootstrap_code;  // the code inside the printed bootstrap text
  std::string admin_token;
  FaultTable faults;
  RequestLog log;
  // The live sockets; handlers publish pushes through it (see live_events.h).
  EventHub hub;

  // Filled by the space and sharing routes: a user's memberships and the
  // documents shared with them (JSON arrays of `SpaceMembership` and
  // `SharedDoc`), for GET /v2/me; and the check of an invitation that an
  // account is created from (nothing: accepted; else the refusal).
  std::function<std::string(const std::string& user)> memberships_json;
  std::function<std::string(const std::string& user)> shared_json;
  std::function<std::optional<Response>(const std::string& invite, const std::string& auth)> check_invite;

  // The device of the request's bearer token: 401 "unauthorized" without a
  // known token, 401 "device_revoked" for a revoked device. Marks the device
  // as seen.
  std::expected<Caller, Response> authenticate(const Request& r);
};

// A new random identifier (32 lower-case hex digits) or token (64).
std::string random_hex(std::size_t bytes);
// SHA-256 of `text` in lower-case hex: tokens are kept only as this.
std::string sha256_hex(std::string_view text);
std::int64_t now_ms();

// A decimal signed 64-bit number as the client writes one: an optional "-"
// and digits without leading zeros; nothing for anything else.
std::optional<std::int64_t> strict_int(std::string_view text);
// The query value `key` as such a number, `fallback` when absent, or a 400
// "bad_request" naming the key.
std::expected<std::int64_t, Response> query_int(const Request& r, const std::string& key, std::int64_t fallback);

// Runs `work` in one transaction, rolled back when it fails.
template <class F>
Result<void> transaction(StateDb& db, F&& work) {
  PW_TRY(db.exec("BEGIN"));
  Result<void> done = work();
  if (!done) {
    (void)db.exec("ROLLBACK");
    return done;
  }
  return db.exec("COMMIT");
}

// A 500 answer for a fault of the state database.
Response db_fault(const Error& e);
// 400 "bad_request" carrying the record reader's message.
Response bad_body(const Error& e);

// Reads the request body as `T` or answers 400.
template <class T>
std::expected<T, Response> body_as(const Request& r) {
  auto v = proto::read<T>(std::string_view(r.body));
  if (!v) return std::unexpected(bad_body(v.error()));
  return std::move(*v);
}

// A record answered as JSON.
template <class T>
Response record(const T& v, int status = 200) {
  return Response::json(proto::to_text(v), status);
}

// Unwraps a database result inside a handler, answering 500 on failure.
#define SRV_TRY(expr)                                                    \
  ({                                                                     \
    auto&& srv_try_result_ = (expr);                                     \
    if (!srv_try_result_) [[unlikely]]                                   \
      return ::plumwick::sync_test::db_fault(srv_try_result_.error());   \
    std::move(srv_try_result_).value();                                  \
  })

// Inside a handler: the authenticated caller, or return its refusal.
#define SRV_AUTH(ctx, r)                             \
  ({                                                 \
    auto auth_result_ = (ctx).authenticate(r);       \
    if (!auth_result_) return auth_result_.error();  \
    std::move(*auth_result_);                        \
  })

// Inside a handler: the query number `key` (see `query_int`), or return the 400.
#define SRV_QUERY_INT(r, key, fallback)                                           \
  ({                                                                              \
    auto query_result_ = ::plumwick::sync_test::query_int((r), (key), (fallback)); \
    if (!query_result_) return query_result_.error();                             \
    *query_result_;                                                               \
  })

// Inside a handler: the body read as T, or return the 400.
#define SRV_BODY(T, r)                                                 \
  ({                                                                   \
    auto body_result_ = ::plumwick::sync_test::body_as<T>(r);          \
    if (!body_result_) return body_result_.error();                    \
    std::move(*body_result_);                                          \
  })

}  // namespace plumwick::sync_test
