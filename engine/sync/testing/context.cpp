/*
 * Turns request data into checked values and a bearer token into a known device for the route
 * handlers. Failures come back as ready responses: 400 for malformed input, 401 for a refused
 * caller and 500 for a database error, which a handler returns as they are. Tokens are looked up
 * by their SHA-256, so the text sent by the client is never compared with a stored one.
 */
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

std::optional<std::int64_t> strict_int(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  // Nineteen digits at most keeps the sum below 2^64, so `n` cannot wrap before the range check:
  // the largest is 9999999999999999999. "0" passes, while "007" and the empty text do not.
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  if (negative && digits == "0") return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The negative side reaches one further: 2^63 is accepted after a "-" and refused without it.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (n > limit) return std::nullopt;
  // The negation is done unsigned, since 2^63 has no positive signed counterpart: ~n + 1 gives
  // 2^63 again, which converts to the smallest 64-bit number.
  return negative ? static_cast<std::int64_t>(~n + 1) : static_cast<std::int64_t>(n);
}

std::expected<std::int64_t, Response> query_int(const Request& r, const std::string& key, std::int64_t fallback) {
  auto it = r.query.find(key);
  if (it == r.query.end()) return fallback;
  auto n = strict_int(it->second);
  if (!n) return std::unexpected(Response::error(400, "bad_request", key + " is not an integer"));
  return *n;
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
  // Checked before the update below, so a revoked device is not marked as seen.
  if (!is_null(row[2])) return std::unexpected(Response::error(401, "device_revoked", "device revoked"));
  auto seen = db->exec("UPDATE devices SET last_seen_at = ? WHERE id = ?", {now_ms(), text_of(row[1])});
  if (!seen) return std::unexpected(db_fault(seen.error()));
  return Caller{text_of(row[0]), text_of(row[1])};
}

}  // namespace plumwick::sync_test
