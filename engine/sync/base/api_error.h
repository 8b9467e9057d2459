// The error value of the account, sync and team code, and the {code,
// message} object the interface receives for it.
//
//   kind              code               message
//   offline           "offline"          "server unreachable: " + text
//   server            the server's code  code + ": " + message
//   integrity         "tampered"         "integrity: " + text
//   key unavailable   "key_epoch_stale"  "key unavailable: " + text
//   internal          "internal"         text
#pragma once

#include <string>

#include "crdt/json/json.h"

namespace plumwick::sync {

class ApiError {
 public:
  enum class Kind { offline, server, integrity, key_unavailable, internal };

  static ApiError offline(std::string text) { return ApiError(Kind::offline, {}, std::move(text)); }
  static ApiError server(std::string code, std::string message) {
    return ApiError(Kind::server, std::move(code), std::move(message));
  }
  static ApiError integrity(std::string text) { return ApiError(Kind::integrity, {}, std::move(text)); }
  static ApiError key_unavailable(std::string text) { return ApiError(Kind::key_unavailable, {}, std::move(text)); }
  static ApiError internal(std::string text) { return ApiError(Kind::internal, {}, std::move(text)); }

  Kind kind() const { return kind_; }
  std::string code() const;
  std::string message() const;
  // The text the error was made with (for the server kind, its message),
  // without the kind's prefix.
  const std::string& detail() const { return text_; }
  bool operator==(const ApiError&) const = default;
  // {"code", "message"}, in that order.
  json::Value to_json() &&;

 private:
  ApiError(Kind kind, std::string code, std::string text)
      : kind_(kind), server_code_(std::move(code)), text_(std::move(text)) {}
  Kind kind_;
  std::string server_code_;  // the server kind only
  std::string text_;
};

}  // namespace plumwick::sync
