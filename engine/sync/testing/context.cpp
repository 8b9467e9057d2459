#include "engine/sync/testing/context.h"

#include <openssl/rand.h>

#include <chrono>

#include "engine/crypto/primitives.h"

namespace plumwick::sync_test {
namespace {

std::string hex_of(const unsigned char* p, std::size_t n) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += hex[p[i] >> 4];
    out += hex[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::string buf(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes));
  return hex_of(reinterpret_cast<const unsigned char*>(buf.data()), bytes);
}

std::string sha256_hex(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Response db_fault(const Error& e) { return Response::error(500, "internal", e.message); }
Response bad_body(const Error& e) { return Response::error(400, "bad_request", e.message); }

std::expected<Caller, Response> Context::authenticate(const Request& r) {
  auto token = r.bearer();
  if (!token) return std::unexpected(Response::error(401, "unauthorized", "unauthorized"));
  auto found = db->row("SELECT user_id, id, revoked_at FROM devices WHERE token_hash = ?", {sha256_hex(*token)});
  if (!found) return std::unexpected(db_fault(found.error()));
  if (!*found) return std::unexpected(Response::error(401, "unauthorized", "unauthorized"));
  const DbRow& row = **found;
  if (!is_null(row[2])) return std::unexpected(Response::error(401, "device_revoked", "device revoked"));
  auto seen = db->exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {now_ms(), text_of(row[1])});
  if (!seen) return std::unexpected(db_fault(seen.error()));
  return Caller{text_of(row[0]), text_of(row[1])};
}

}  // namespace plumwick::sync_test
