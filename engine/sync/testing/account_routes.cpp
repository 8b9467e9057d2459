// Server information, accounts, the account summary and recovery, devices
// and enrolment codes, user keys, user names and the inbox. Keys and
// certificates are checked against their signatures (the server holds only
// public keys and sealed bytes); bearer tokens and enrolment codes are kept
// only as their SHA-256.
#include <cctype>

#include "engine/crypto/account.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/enrolment.h"
#include "engine/proto/inbox.h"
#include "engine/proto/me.h"
#include "engine/proto/recovery.h"
#include "engine/proto/server_info.h"
#include "engine/sync/testing/live_events.h"
#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {
namespace {

// 16,777,216 bytes. Announced as the limit for objects, changes and snapshots alike, and used
// below to refuse a larger inbox post.
constexpr std::int64_t kMaxObjectBytes = 16 << 20;
constexpr std::int64_t kMaxChunkBytes = 4 << 20;
// 600,000 ms, added to the time of issue: a code made at 1,000,000 expires at 1,600,000.
constexpr std::int64_t kEnrollCodeMs = 10 * 60 * 1000;
// 86,400,000 ms, the wait that starts when a user takes a different name.
constexpr std::int64_t kUsernameChangeMs = 24 * 60 * 60 * 1000;
constexpr std::int64_t kInboxPage = 500;

// Trims by narrowing the view and copies once at the end; text of nothing but spaces becomes
// empty. The casts are needed because isspace is undefined for negative char values, which bytes
// above 127 can be.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Also the answer for a device that belongs to another user, so the caller can't tell it from one
// that doesn't exist.
Response not_found() { return Response::error(404, "not_found", "not_found"); }

// A new device row with a new token; the token is returned once, here.
Result<std::string> add_device(StateDb& db, const std::string& user_id, const proto::NewDeviceDto& d) {
  // The plain token lives only in this variable and the returned value, since the row takes its
  // hash. No transaction is opened here; a caller that needs this insert tied to another one, as
  // account creation does, opens its own.
  std::string token = random_hex(32);
  PW_TRY(db.exec("INSERT INTO devices (id, user_id, token_hash, name, platform, cert, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)",
                 {d.id, user_id, sha256_hex(token), d.name, d.platform, proto::to_text(d.cert), now_ms()}));
  return token;
}

// The stored keys of `user_id`, if the user exists.
Result<std::optional<crypto::UserKeysDto>> user_keys(StateDb& db, const std::string& user_id) {
  // Three outcomes to keep apart: an empty optional for an unknown user, the keys for a known one,
  // and an error when the query fails or the stored text can't be read.
  auto found = PW_TRY(db.row("SELECT keys FROM users WHERE id = ?", {user_id}));
  if (!found) return std::optional<crypto::UserKeysDto>{};
  return std::optional<crypto::UserKeysDto>(PW_TRY(proto::read<crypto::UserKeysDto>(text_of((*found)[0]))));
}

// Lists revoked devices too, with their time of revocation. The rowid settles the order of devices
// created in the same millisecond, so the list is stable between calls.
Result<std::vector<proto::DeviceInfoV2>> devices_of(StateDb& db, const std::string& user_id,
                                                    const std::string& current) {
  auto rows = PW_TRY(db.rows("SELECT id, name, platform, created_at, last_seen_at, revoked_at, cert FROM devices "
                             "WHERE user_id = ? ORDER BY created_at, rowid",
                             {user_id}));
  std::vector<proto::DeviceInfoV2> out;
  for (const DbRow& r : rows) {
    proto::DeviceInfoV2 d;
    d.id = text_of(r[0]);
    d.name = text_of(r[1]);
    d.platform = text_of(r[2]);
    d.created_at = int_of(r[3]);
    // Nullable columns are tested before they are read, so a device without the value leaves the
    // field unset and not zero.
    if (!is_null(r[4])) d.last_seen_at = int_of(r[4]);
    if (!is_null(r[5])) d.revoked_at = int_of(r[5]);
    d.current = d.id == current;
    if (!is_null(r[6])) d.cert = PW_TRY(proto::read<crypto::DeviceCertDto>(text_of(r[6])));
    out.push_back(std::move(d));
  }
  return out;
}

// The certificates other users get to see: revoked devices and those without a certificate are
// left out. One certificate that can't be read fails the whole list.
Result<std::vector<crypto::DeviceCertDto>> live_certs(StateDb& db, const std::string& user_id) {
  auto rows = PW_TRY(db.rows(
      "SELECT cert FROM devices WHERE user_id = ? AND revoked_at IS NULL AND cert IS NOT NULL ORDER BY created_at, rowid",
      {user_id}));
  std::vector<crypto::DeviceCertDto> out;
  for (const DbRow& r : rows) out.push_back(PW_TRY(proto::read<crypto::DeviceCertDto>(text_of(r[0]))));
  return out;
}

// An unknown user and a user without a claim give the same empty result; callers that must tell
// them apart look the user up first.
Result<std::optional<crypto::UsernameClaimDto>> claim_of(StateDb& db, const std::string& user_id) {
  auto found = PW_TRY(db.row("SELECT username_claim FROM users WHERE id = ?", {user_id}));
  if (!found || is_null((*found)[0])) return std::optional<crypto::UsernameClaimDto>{};
  return std::optional<crypto::UsernameClaimDto>(PW_TRY(proto::read<crypto::UsernameClaimDto>(text_of((*found)[0]))));
}

// Looks up the keys first, so an unknown user ends as an empty optional before certificates and
// claim are queried.
Result<std::optional<proto::UserKeysResponse>> keys_response(StateDb& db, const std::string& user_id) {
  auto keys = PW_TRY(user_keys(db, user_id));
  if (!keys) return std::optional<proto::UserKeysResponse>{};
  proto::UserKeysResponse r{keys->sign_pub, keys->box_pub, keys->self_sig, PW_TRY(live_certs(db, user_id)),
                            PW_TRY(claim_of(db, user_id))};
  return std::optional<proto::UserKeysResponse>(std::move(r));
}

// A device's certificate must be signed by its user's key and name the
// device and user it comes with.
bool certificate_fits(const proto::NewDeviceDto& d, const crypto::UserKeysDto& keys) {
  // The ids come from the device and key records passed in. On account creation both are from the
  // same request; on enrolment the keys are the stored ones, so a certificate signed by another
  // user's key fails.
  return crypto::account::verify_device_cert(d.cert, keys.sign_pub, d.id, keys.id);
}

// True when the enrolment code is known for `user_id` and not expired.
Result<bool> code_valid(StateDb& db, const std::string& user_id, const std::string& code) {
  // Matching on the user as well means a code issued to one user is no use with another user's id.
  // This only reads; using up the code is left to the caller.
  auto found = PW_TRY(db.row("SELECT expires_at FROM enroll_codes WHERE code_hash = ? AND user_id = ?",
                             {sha256_hex(code), user_id}));
  // The comparison is strict, so a code is already refused in the millisecond it expires. The test
  // of `found` must come first, as it guards the dereference.
  return found && int_of((*found)[0]) > now_ms();
}

}  // namespace

// Gives code outside this file's unnamed namespace the same answer the keys route builds.
Result<std::optional<proto::UserKeysResponse>> published_keys(StateDb& db, const std::string& user_id) {
  return keys_response(db, user_id);
}

// IF NOT EXISTS lets this run again on a filled database without losing rows. UNIQUE on username
// still allows many users without a name, since SQLite treats NULLs as distinct. AUTOINCREMENT
// keeps inbox ids from being reused, which the `since` cursor of the inbox depends on.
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

// The handlers keep references to the context and its database, so both must outlive the router,
// and ctx.db must be set before this call.
void account_routes(Router& router, Context& ctx) {
  StateDb& db = *ctx.db;

  // Takes no token, so a client can read the limits and the certificate hash before it has an
  // account.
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

  // ---- accounts ----------------------------------------------------------

  router.add("POST", "/v2/accounts", [&ctx, &db](const Request& r) {
    auto body = SRV_BODY(proto::CreateAccountRequest, r);
    // An invitation takes precedence: when an invite_id is present, the bootstrap code isn't
    // looked at, even if the invitation is refused. Without a check_invite hook, each invitation
    // is answered as not found.
    if (body.invite_id) {
      if (!ctx.check_invite) return Response::error(404, "invite_not_found", "invitation not found");
      if (auto refused = ctx.check_invite(*body.invite_id, body.invite_auth.value_or(""))) return *refused;
    } else if (!body.bootstrap_code || trim(*body.bootstrap_code) != ctx.bootstrap_code) {
      return Response::error(403, "invalid_code", "bootstrap code not accepted");
    }
    // The keys are checked before the certificate because the certificate is verified with the
    // signing key from this same body.
    if (body.user.id.empty() || !crypto::account::verify_user_keys(body.user))
      return Response::error(400, "bad_keys", "user keys do not verify");
    if (!certificate_fits(body.device, body.user))
      return Response::error(400, "bad_certificate", "device certificate does not verify");
    // Looks for both ids up front so that a duplicate is answered with 409; left to the primary
    // keys, it would surface as a database fault.
    if (SRV_TRY(db.row("SELECT 1 FROM users WHERE id = ?", {body.user.id})) ||
        SRV_TRY(db.row("SELECT 1 FROM devices WHERE id = ?", {body.device.id})))
      return Response::error(409, "conflict", "account or device exists");
    // User and first device are stored together or not at all; a user row left without a device
    // would have no token and would block a second try with 409.
    SRV_TRY(db.exec("BEGIN"));
    // The inserts run in a lambda so that PW_TRY returns from the lambda and not from the handler.
    // A failure therefore still reaches the ROLLBACK below and can't leave the transaction open.
    auto done = [&]() -> Result<std::string> {
      PW_TRY(db.exec("INSERT INTO users (id, keys, recovery) VALUES (?, ?, ?)",
                     {body.user.id, proto::to_text(body.user),
                      body.recovery ? DbValue(proto::to_text(*body.recovery)) : DbValue(nullptr)}));
      return add_device(db, body.user.id, body.device);
    }();
    if (!done) {
      (void)db.exec("ROLLBACK");
      // Reports the error of the failed insert; the result of the rollback is dropped so that it
      // can't hide the cause.
      return db_fault(done.error());
    }
    SRV_TRY(db.exec("COMMIT"));
    return record(proto::TokenResponse{*done, body.user.id, body.device.id});
  });

  router.add("GET", "/v2/me", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    proto::MeResponse me;
    // The dereference relies on the caller's row being in users; none of these routes deletes one.
    me.user = *SRV_TRY(user_keys(db, c.user_id));
    me.devices = SRV_TRY(devices_of(db, c.user_id, c.device_id));
    // Memberships and shared documents come through optional hooks as JSON text. An unset hook
    // leaves its list as it was constructed.
    if (ctx.memberships_json) me.spaces = SRV_TRY(proto::read<std::vector<proto::SpaceMembership>>(ctx.memberships_json(c.user_id)));
    if (ctx.shared_json) me.shared = SRV_TRY(proto::read<std::vector<proto::SharedDoc>>(ctx.shared_json(c.user_id)));
    me.username = SRV_TRY(claim_of(db, c.user_id));
    // Read apart from the claim because the waiting time outlives it: a user who gave up a name
    // has no claim but may still have a date here.
    auto next = SRV_TRY(db.row("SELECT username_next FROM users WHERE id = ?", {c.user_id}));
    if (next && !is_null((*next)[0])) me.username_next_change = int_of((*next)[0]);
    return record(me);
  });

  router.add("GET", "/v2/me/recovery", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto found = SRV_TRY(db.row("SELECT recovery FROM users WHERE id = ?", {c.user_id}));
    if (!found || is_null((*found)[0])) return not_found();
    // The stored text goes out as it is, without being parsed again; the PUT below wrote it from a
    // parsed blob.
    return Response::json(text_of((*found)[0]));
  });

  router.add("PUT", "/v2/me/recovery", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto blob = SRV_BODY(crypto::RecoveryBlob, r);
    // Replaces the earlier blob, so one recovery blob is kept per user.
    SRV_TRY(db.exec("UPDATE users SET recovery = ? WHERE id = ?", {proto::to_text(blob), c.user_id}));
    return Response::empty();
  });

  // ---- devices -----------------------------------------------------------

  router.add("GET", "/v2/devices", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    return record(proto::DeviceListResponseV2{SRV_TRY(devices_of(db, c.user_id, c.device_id))});
  });

  router.add("PATCH", "/v2/devices/{device}", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto body = SRV_BODY(proto::DeviceUpdateRequest, r);
    const std::string& id = r.params.at("device");
    // The user_id condition keeps callers to their own devices, and a revoked one is refused
    // before anything is written.
    auto found = SRV_TRY(db.row("SELECT revoked_at FROM devices WHERE id = ? AND user_id = ?", {id, c.user_id}));
    if (!found) return not_found();
    if (!is_null((*found)[0])) return Response::error(409, "device_revoked", "device revoked");
    if (body.cert) {
      const auto keys = *SRV_TRY(user_keys(db, c.user_id));
      // Checked against the id from the path and the caller's own id, so a valid certificate of
      // another device can't be attached to this one.
      if (!crypto::account::verify_device_cert(*body.cert, keys.sign_pub, id, c.user_id))
        return Response::error(400, "bad_certificate", "device certificate does not verify");
      SRV_TRY(db.exec("UPDATE devices SET cert = ? WHERE id = ?", {proto::to_text(*body.cert), id}));
    }
    // The name is written on each call, while the certificate changes only when one is sent.
    SRV_TRY(db.exec("UPDATE devices SET name = ? WHERE id = ?", {body.name, id}));
    return Response::empty();
  });

  // Revokes the device: its token is refused from then on.
  router.add("DELETE", "/v2/devices/{device}", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const std::string& id = r.params.at("device");
    // The row stays, so the device remains in the owner's list while its certificate drops out of
    // the published keys. `revoked_at IS NULL` keeps the first time of revocation when the call is
    // repeated.
    SRV_TRY(db.exec("UPDATE devices SET revoked_at = ? WHERE id = ? AND user_id = ? AND revoked_at IS NULL",
                    {now_ms(), id, c.user_id}));
    // No changed row means either already revoked or not the caller's device. The second lookup
    // separates them: the first succeeds again, the other gets 404.
    if (db.changes() == 0 && !SRV_TRY(db.row("SELECT 1 FROM devices WHERE id = ? AND user_id = ?", {id, c.user_id})))
      return not_found();
    ctx.hub.revoke(id);
    return Response::empty();
  });

  router.add("POST", "/v2/devices/enroll-codes", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    // The expiry is computed once, so the client is told exactly the value that is stored. Earlier
    // codes of the user stay valid beside the new one.
    proto::EnrollCodeResponseV2 out{random_hex(12), now_ms() + kEnrollCodeMs};
    SRV_TRY(db.exec("INSERT INTO enroll_codes (code_hash, user_id, expires_at) VALUES (?, ?, ?)",
                    {sha256_hex(out.code), c.user_id, out.expires_at}));
    return record(out);
  });

  // An enrolment code is used once; the enrolled device gets its own token.
  router.add("POST", "/v2/devices/enroll", [&db](const Request& r) {
    auto body = SRV_BODY(proto::EnrollDeviceRequest, r);
    // Trimmed once and kept, because the check here and the DELETE below must hash the same text.
    const std::string code = trim(body.code);
    if (!SRV_TRY(code_valid(db, body.user_id, code)))
      return Response::error(403, "invalid_code", "enrolment code not accepted");
    const auto keys = SRV_TRY(user_keys(db, body.user_id));
    // Same answer as for a wrong code, so the reply doesn't reveal that the user is unknown.
    if (!keys) return Response::error(403, "invalid_code", "enrolment code not accepted");
    if (!certificate_fits(body.device, *keys))
      return Response::error(400, "bad_certificate", "device certificate does not verify");
    if (SRV_TRY(db.row("SELECT 1 FROM devices WHERE id = ?", {body.device.id})))
      return Response::error(409, "conflict", "device exists");
    // The code is used up only after all checks have passed, so a bad certificate or a device id
    // already taken leaves it valid for another try.
    SRV_TRY(db.exec("DELETE FROM enroll_codes WHERE code_hash = ?", {sha256_hex(code)}));
    const std::string token = SRV_TRY(add_device(db, body.user_id, body.device));
    return record(proto::TokenResponse{token, body.user_id, body.device.id});
  });

  router.add("POST", "/v2/devices/recovery", [&db](const Request& r) {
    auto body = SRV_BODY(proto::EnrollLookupRequest, r);
    // The code is checked but not deleted, so the device can fetch the recovery blob first and
    // then enrol with the same code.
    if (!SRV_TRY(code_valid(db, body.user_id, trim(body.code))))
      return Response::error(403, "invalid_code", "enrolment code not accepted");
    auto found = SRV_TRY(db.row("SELECT keys, recovery FROM users WHERE id = ?", {body.user_id}));
    if (!found || is_null((*found)[1])) return not_found();
    proto::RecoveryFetchResponse out{SRV_TRY(proto::read<crypto::RecoveryBlob>(text_of((*found)[1]))),
                                     SRV_TRY(proto::read<crypto::UserKeysDto>(text_of((*found)[0]))), std::nullopt};
    return record(out);
  });

  // ---- users, user names, inbox -----------------------------------------

  router.add("GET", "/v2/users/{user}/keys", [&ctx, &db](const Request& r) {
    // The caller's identity isn't needed, only that there is one: a signed-in user may read the
    // keys of any other.
    SRV_AUTH(ctx, r);
    auto keys = SRV_TRY(keys_response(db, r.params.at("user")));
    if (!keys) return not_found();
    return record(*keys);
  });

  // A name is claimed by one user at a time; the claim is kept as signed by
  // its owner, and a change is allowed once a day.
  router.add("PUT", "/v2/me/username", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto body = SRV_BODY(proto::UsernameClaimRequest, r);
    if (body.claim.user_id != c.user_id) return Response::error(400, "bad_claim", "claim names another user");
    const auto keys = *SRV_TRY(user_keys(db, c.user_id));
    // The signature is checked with the stored key, not one sent along. The name rule passed in
    // accepts any name that isn't empty.
    if (!crypto::verify_username_claim(body.claim, c.user_id, keys.sign_pub,
                                       [](std::string_view name) { return !name.empty(); }))
      return Response::error(400, "bad_claim", "claim does not verify");
    auto owner = SRV_TRY(db.row("SELECT id FROM users WHERE username = ?", {body.claim.name}));
    // A name the caller already holds passes, which lets a claim be sent again.
    if (owner && text_of((*owner)[0]) != c.user_id) return Response::error(409, "username_taken", "username taken");
    auto next = SRV_TRY(db.row("SELECT username_next, username FROM users WHERE id = ?", {c.user_id}));
    // Sending the current name again is not a change, so it skips the waiting time.
    const bool same = next && text_of((*next)[1]) == body.claim.name;
    if (!same && next && !is_null((*next)[0]) && int_of((*next)[0]) > now_ms())
      return Response::error(429, "rate_limited", "username changed too recently");
    // Repeating the name keeps the running date, while a new name starts a day from now. With a
    // change at 0, sending the same name at 1,000 still gives 86,400,000, not 86,401,000.
    const std::int64_t next_at = same && !is_null((*next)[0]) ? int_of((*next)[0]) : now_ms() + kUsernameChangeMs;
    SRV_TRY(db.exec("UPDATE users SET username = ?, username_claim = ?, username_next = ? WHERE id = ?",
                    {body.claim.name, proto::to_text(body.claim), next_at, c.user_id}));
    return record(proto::UsernameResponse{body.claim, next_at});
  });

  router.add("DELETE", "/v2/me/username", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    // username_next is left alone, so giving up a name doesn't shorten the wait for a different
    // one.
    SRV_TRY(db.exec("UPDATE users SET username = NULL, username_claim = NULL WHERE id = ?", {c.user_id}));
    auto next = SRV_TRY(db.row("SELECT username_next FROM users WHERE id = ?", {c.user_id}));
    proto::UsernameResponse out;
    if (next && !is_null((*next)[0])) out.next_change_at = int_of((*next)[0]);
    return record(out);
  });

  router.add("GET", "/v2/usernames/{name}", [&ctx, &db](const Request& r) {
    SRV_AUTH(ctx, r);
    // SQLite compares text byte by byte by default, so a name differing only in case is not found.
    auto owner = SRV_TRY(db.row("SELECT id FROM users WHERE username = ?", {r.params.at("name")}));
    if (!owner) return not_found();
    const std::string user = text_of((*owner)[0]);
    return record(proto::UserLookupResponse{user, *SRV_TRY(keys_response(db, user))});
  });

  router.add("POST", "/v2/users/{user}/inbox", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    auto body = SRV_BODY(proto::InboxPostRequest, r);
    const std::string& to = r.params.at("user");
    if (!SRV_TRY(db.row("SELECT 1 FROM users WHERE id = ?", {to}))) return not_found();
    if (static_cast<std::int64_t>(body.sealed.size()) > kMaxObjectBytes)
      return Response::error(413, "too_large", "too_large");
    // The sender is the id behind the token, not something the body says, so a recipient can rely
    // on it.
    SRV_TRY(db.exec("INSERT INTO inbox (user_id, sender, sealed, at) VALUES (?, ?, ?, ?)",
                    {to, c.user_id, body.sealed, now_ms()}));
    // Sent after the insert, so a client that fetches its inbox on this event finds the item.
    notify_user(ctx, to, "inbox");
    return Response::empty();
  });

  // Items after `since`, oldest first; `latest` is the last id handed out
  // (the cursor stays where it was when nothing is new).
  router.add("GET", "/v2/me/inbox", [&ctx, &db](const Request& r) {
    const Caller c = SRV_AUTH(ctx, r);
    const std::int64_t since = SRV_QUERY_INT(r, "since", 0);
    // One call gives at most 500 items. With 1,200 waiting, a client passing `latest` back as
    // `since` gets 500, 500 and 200, then an empty page.
    auto rows = SRV_TRY(db.rows("SELECT id, sender, sealed, at FROM inbox WHERE user_id = ? AND id > ? ORDER BY id LIMIT ?",
                                {c.user_id, since, kInboxPage}));
    proto::InboxResponse out;
    out.latest = since;
    for (const DbRow& row : rows) {
      out.items.push_back({int_of(row[0]), text_of(row[1]), text_of(row[2]), int_of(row[3])});
      // Rows come in rising id order, so the last assignment holds the highest id. From since 7
      // with rows 8 and 12, `latest` ends at 12.
      out.latest = int_of(row[0]);
    }
    return record(out);
  });
}

}  // namespace plumwick::sync_test
