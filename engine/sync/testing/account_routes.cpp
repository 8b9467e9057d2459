// Server information, accounts, the account summary and recovery, devices
// and enrolment codes, user keys, user names and the inbox.
#include "engine/proto/server_info.h"
#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {

inline constexpr std::int64_t kMaxObjectBytes = 16 << 20;
inline constexpr std::int64_t kMaxChunkBytes = 4 << 20;

Result<void> account_tables(StateDb& db) {
  return db.exec(R"(
    CREATE TABLE IF NOT EXISTS users (
      id TEXT PRIMARY KEY, keys TEXT NOT NULL, recovery TEXT,
      username TEXT UNIQUE, username_claim TEXT, username_next INTEGER);
    CREATE TABLE IF NOT EXISTS devices (
      id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), token_hash TEXT NOT NULL UNIQUE,
      name TEXT NOT NULL, platform TEXT NOT NULL, cert TEXT, created_at INTEGER NOT NULL,
      last_seen_at INTEGER, revoked_at INTEGER);
    CREATE TABLE IF NOT EXISTS enroll_codes (
      code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, expires_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS inbox (
      id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, sender TEXT NOT NULL,
      sealed TEXT NOT NULL, at INTEGER NOT NULL);
  )");
}

void account_routes(Router& router, Context& ctx) {
  router.add("GET", "/v2/info", [&ctx](const Request&) {
    proto::ServerInfoV2 info;
    info.protocols = {2};
    info.name = "Plumwick test server";
    info.server_version = "test";
    info.max_object_bytes = kMaxObjectBytes;
    info.max_blob_chunk_bytes = kMaxChunkBytes;
    info.max_page_limit = 500;
    info.registration_open = false;
    info.urls = {ctx.url};
    info.registration = "bootstrap";
    info.max_change_bytes = kMaxObjectBytes;
    info.max_snapshot_bytes = kMaxObjectBytes;
    info.cert_sha256 = ctx.pin;
    info.usernames = true;
    return record(info);
  });
}

}  // namespace plumwick::sync_test
