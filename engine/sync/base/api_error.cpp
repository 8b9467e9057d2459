/*
 * Turns an error's kind into the code and message the interface receives; `to_json` is built from
 * the other two, so a server error "x" with text "y" yields code "x" and message "x: y".
 */
#include "engine/sync/base/api_error.h"

namespace plumwick::sync {

std::string ApiError::code() const {
  switch (kind_) {
    case Kind::offline: return "offline";
    case Kind::server: return server_code_;
    case Kind::integrity: return "tampered";
    case Kind::key_unavailable: return "key_epoch_stale";
    case Kind::internal: return "internal";
  }
  // Reached only if `kind_` holds no named enumerator, since every case above returns.
  return "internal";
}

std::string ApiError::message() const {
  switch (kind_) {
    case Kind::offline: return "server unreachable: " + text_;
    case Kind::server: return server_code_ + ": " + text_;
    case Kind::integrity: return "integrity: " + text_;
    case Kind::key_unavailable: return "key unavailable: " + text_;
    case Kind::internal: return text_;
  }
  return text_;
}

json::Value ApiError::to_json() && {
  json::Object o;
  o.insert("code", code());
  o.insert("message", message());
  return o;
}

}  // namespace plumwick::sync
