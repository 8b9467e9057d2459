/*
 * Turns an HTTP answer into a `SyncError`, preferring the server's own JSON code and falling back
 * to a table by status.
 */
#include "crdt/json/json.h"
#include "engine/sync/transport/send.h"
#include "engine/sync/transport/text.h"

namespace plumwick::transport {

SyncError read_error(const Response& response) {
  const std::string text = response.body_error ? std::string() : lossy_utf8(response.body);
  if (auto v = json::parse(text)) {
    if (const json::Object* o = v->as_object()) {
      const json::Value* code = o->find("code");
      if (code && code->string_ptr()) {
        const std::string& raw = *code->string_ptr();
        std::string lower = raw;
        // Only ASCII letters are folded: "Maintenance" becomes "maintenance", while `raw` keeps
        // its spelling to stand in for a missing or empty message.
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const json::Value* message = o->find("message");
        const std::string* m = message ? message->string_ptr() : nullptr;
        return SyncError::server(std::move(lower), m && !m->empty() ? *m : raw);
      }
    }
  }
  const int s = response.status;
  const std::string n = std::to_string(s);
  switch (s) {
    // Reached only without a usable JSON code, so a 503 carrying one is a server error, not
    // offline.
    case 502:
    case 503:
    case 504: return SyncError::offline("server unavailable (HTTP " + n + ")");
    case 401: return SyncError::server("unauthorized", "unauthorized");
    case 404: return SyncError::server("not_found", "not_found");
    case 413: return SyncError::server("too_large", "too_large");
    case 429: return SyncError::server("rate_limited", "rate_limited");
    default: break;
  }
  // Thus 409 becomes "bad_request", and 500 or 501 "internal".
  if (s < 500) return SyncError::server("bad_request", "HTTP " + n);
  return SyncError::server("internal", "HTTP " + n);
}

}  // namespace plumwick::transport
