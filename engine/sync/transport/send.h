// One HTTP exchange with one server: the request body kinds, the response,
// the failure of an exchange (`SendError`) and how the HTTP client's failures
// are sorted into it. The driver (request.h) is the only user of a
// `SendError`; callers of the API see `SyncError` values only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sync/base/sync_error.h"

namespace plumwick::transport {

// The start of the body error of an answer longer than its call's bound.
inline constexpr std::string_view kAnswerTooLong = "answer longer than";

// The body of a request: JSON text ("application/json"), raw bytes
// ("application/octet-stream") or nothing (no content type). The bytes are
// shared, not copied, by every attempt of a call and the transfer under way
// (a blob chunk is megabytes).
struct RequestBody {
  enum class Kind : std::uint8_t { none, json, bytes };
  Kind kind = Kind::none;
  std::shared_ptr<const std::string> bytes_held;

  // Never a null pointer, even for no body (the HTTP client sends from it).
  std::string_view data() const { return bytes_held ? std::string_view(*bytes_held) : std::string_view("", 0); }

  static RequestBody none() { return {}; }
  static RequestBody json(std::string text) { return {Kind::json, std::make_shared<const std::string>(std::move(text))}; }
  static RequestBody bytes(std::string raw) { return {Kind::bytes, std::make_shared<const std::string>(std::move(raw))}; }
  static RequestBody bytes(std::shared_ptr<const std::string> raw) { return {Kind::bytes, std::move(raw)}; }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A whole answer: the status, the headers and the body. `body_error` is set
// when the connection broke while the body was arriving (the client's
// text); the body is then incomplete.
struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> body_error;
  bool body_over_limit = false;  // the body passed the call's limit and was cut
  bool ok() const { return status >= 200 && status <= 299; }
};

// The failure of one exchange with one server.
struct SendError {
  enum class Kind : std::uint8_t {
    unreachable,  // nothing was sent: resolve, connect, TLS, connect time-out
    network,      // anything once the request may have left, or a request that cannot be built
    certificate,  // the server's certificate does not match the pin
    cancelled,    // the client dropped the call (`HttpClient::cancel`); never retried
  };
  Kind kind = Kind::network;
  std::string text;
  bool operator==(const SendError&) const = default;
};

// What one exchange yields when it has no value: a send failure (the driver
// may try elsewhere) or a final error.
using ExchangeFailure = std::variant<SendError, SyncError>;

template <class T>
using ExchangeResult = Checked<T, ExchangeFailure>;

// The HTTP client's account of a failed transfer, as `classify_send_error`
// reads it.
struct ClientFailure {
  int code = 0;               // the CURLcode
  std::string text;           // the client's own text
  std::vector<std::string> causes;  // outermost first (e.g. the pin check's text)
  bool request_sent = false;  // some of the request had been written to the connection
};

// The text is the failure's text, then " / " and each cause. A text holding
// "certificate_mismatch" is a certificate failure; a failure before any
// byte of the request was written is unreachable (so a request that is not
// retryable may go to the next server); anything else is network.
SendError classify_send_error(const ClientFailure& failure);

// The error an answer outside 200-299 stands for: the server's {"code",
// "message"} body when it has a string "code", else the status.
SyncError read_error(const Response& response);

}  // namespace plumwick::transport
