// The request driver: every sync-server call runs one attempt loop over the
// account's servers. Per attempt it takes the current server, then the
// preference list; a server that is not current is probed ("/v2/info")
// first. A failure to connect or a certificate mismatch moves on to the
// next server; a failure once the request may have been sent moves on only
// for a retryable call (a call that is not retryable ends with "connection
// lost: ..." and is never sent twice); any HTTP status outside 2xx ends
// the call with `read_error`'s error. A retryable call makes the transport's
// attempt count of attempts, waiting attempt index x retry delay before each.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/codec.h"
#include "engine/proto/server_info.h"
#include "engine/sync/transport/send.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::transport {

// One typed call: formed once, so every attempt sends the same bytes.
struct ServerRequest {
  std::string method;
  std::string path;  // begins with "/v2/"; names the call in "bad response from"
  RequestBody body;
  std::optional<std::string> token;  // none: no "Authorization" header
  Headers extra;
  bool retryable = true;
  // The longest answer body accepted. A longer one ends the call as an
  // integrity failure, without another attempt.
  std::size_t max_body = kSmallAnswer;
  // Memory for the answer's body (`HttpCall::answer_room`), used by the
  // first attempt.
  std::string answer_room = {};
  // The bulk client of a blob chunk (`Transport::client_for`).
  BulkLane lane = BulkLane::none;
};

// Any 2xx ends the call; the body is not looked at.
boost::asio::awaitable<SyncResult<void>> request_empty(Transport& t, ServerRequest r);
// The 2xx body as text (invalid UTF-8 replaced by U+FFFD).
boost::asio::awaitable<SyncResult<std::string>> request_text(Transport& t, ServerRequest r);
// The 2xx body as bytes, unchanged.
boost::asio::awaitable<SyncResult<std::string>> request_bytes(Transport& t, ServerRequest r);
// HEAD: true on 200, false on 404; any other status is `read_error`'s.
boost::asio::awaitable<SyncResult<bool>> request_status(Transport& t, ServerRequest r);

// Whether the call ended because its answer passed the call's bound.
bool answer_too_long(const SyncError& e);

// "bad response from <path>: <reader's text>".
SyncError bad_response(const std::string& path, const Error& e);

// The 2xx body decoded as `T`; a body that does not decode ends the call
// with `bad_response` and is not sent again.
template <class T>
boost::asio::awaitable<SyncResult<T>> request(Transport& t, ServerRequest r) {
  std::string path = r.path;
  SyncResult<std::string> text = co_await request_text(t, std::move(r));
  if (!text) co_return fail(std::move(text).error());
  auto record = proto::read<T>(*text);
  if (!record) co_return fail(bad_response(path, record.error()));
  co_return std::move(*record);
}

// The server information of the first server that answers: a server that
// is not current is probed twice (once to choose it, once as the request).
boost::asio::awaitable<SyncResult<proto::ServerInfoV2>> fetch_info(Transport& t);

// The server selection alone, as a retryable call: the base URL of the first
// server that is current or passes the probe.
boost::asio::awaitable<SyncResult<std::string>> select_server(Transport& t);

}  // namespace plumwick::transport
