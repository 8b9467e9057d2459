/*
 * Takes pasted text to a checked invitation, then to a preview of it. The secret in the reference
 * yields the invite keys, which authorise the fetch, must match the record's public key and open
 * the package. Whether the account knows one of the invitation's servers decides both which
 * transport is used and whether the account's own trusted keys are consulted. Failed checks are
 * errors, whereas a revoked, used up or expired invitation still gives a preview, with its problem
 * named.
 */
#include "engine/sync/team_commands/read_invite.h"

#include "common/clock.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"
#include "engine/crypto/trusted_keys.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/team_commands/invite_text.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::sync::team_ops {

namespace {

// Server addresses are compared as plain strings, so each side has to go through this first or a
// trailing slash would make equal servers differ.
std::string strip_slashes(std::string_view s) {
  std::string out = crypto::normalize_server_url(s);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool knows_server(const Account& account, const std::vector<sync::ServerEndpoint>& endpoints) {
  const proto::AccountCredentials c = server_of(account).credentials();
  std::vector<std::string> known;
  for (const std::string& s : c.servers) known.push_back(strip_slashes(s));
  if (c.endpoints)
    for (const auto& e : *c.endpoints) known.push_back(strip_slashes(e.url));
  // The endpoint addresses are not stripped here because invite_endpoints has already done it.
  for (const auto& e : endpoints)
    for (const std::string& k : known)
      if (e.url == k) return true;
  return false;
}

crypto::CryptoError bad(std::string text) { return {crypto::CryptoErrorKind::Signature, std::move(text)}; }

// The checks in their order; the inviter key is the trusted one when the
// account is on the invitation's server and trusts one, else the package's.
crypto::CryptoResult<ParsedInvite> open_checked(const Account& account, bool on_server, const crypto::InviteRef& ref,
                                                proto::InviteFetchResponse fetch, crypto::InviteKeys keys) {
  const crypto::InviteRecordDto& record = fetch.record;
  if (record.invite_id != ref.i) return std::unexpected(bad("invite record of another invite"));
  // Ties the record to the link: the public key it names must be the one derived from the link's
  // secret.
  if (record.inv_sign_pub != keys.public_b64()) return std::unexpected(bad("invite record does not match the link"));
  auto package = crypto::open_invite_package(keys, record.invite_id, fetch.package_enc);
  if (!package) return std::unexpected(package.error());
  if (package->by && *package->by != record.by) return std::unexpected(bad("invite package of another inviter"));
  std::optional<std::string> key;
  bool trusted = false;
  // A key the account holds outranks the one in the package. Invitations by the account itself are
  // checked against its own signing key, others against the pin for the inviter.
  if (account && on_server) {
    const auto& me = server_of(account).user_keys();
    if (record.by == me.user_id) key = me.sign.public_b64();
    else key = tofu::pin_get(store_of(account), record.by);
    trusted = key.has_value();
  }
  // With only the package's key, the signature shows that record and package agree, not who the
  // inviter is, so `trusted` stays false.
  if (!key) key = package->by_sign_pub;
  if (!key) return std::unexpected(bad("unknown inviter key"));
  if (!crypto::verify_invite_record(record, *key)) return std::unexpected(bad("bad invite record signature"));
  if (package->space && *package->space != record.space) return std::unexpected(bad("invite package of another space"));
  // The null transport and empty server are placeholders that parse_invite_text fills in once the
  // checks pass.
  ParsedInvite out{std::move(fetch), std::move(*package), std::move(*key), trusted, std::move(keys), nullptr, {}, on_server};
  return out;
}

}  // namespace

std::vector<sync::ServerEndpoint> invite_endpoints(const crypto::InviteRef& ref) {
  std::optional<std::string> pin;
  // A fingerprint made only of white space counts as none.
  if (ref.f && !crypto::remove_white_space(*ref.f).empty()) pin = ref.f;
  std::vector<sync::ServerEndpoint> out;
  auto add = [&](const std::string& url, const std::optional<std::string>& cert) {
    // The first entry for an address wins, so the unpinned add at the end cannot loosen a pinned
    // one. With addresses A and B, a fingerprint and server B, the result is A and B, both pinned;
    // with server C it is A and B pinned, then C unpinned.
    for (const auto& e : out)
      if (e.url == url) return;
    out.push_back({url, cert});
  };
  const std::string server = strip_slashes(ref.s);
  if (ref.u && !ref.u->empty()) {
    for (const std::string& u : *ref.u) add(strip_slashes(u), pin);
  } else if (pin) {
    add(server, pin);
  }
  add(server, std::nullopt);
  return out;
}

boost::asio::awaitable<SyncResult<ParsedInvite>> parse_invite_text(const OpEnv& env, std::string text) {
  const Account& account = env.account;
  auto ref = invite_reference(text);
  if (!ref) co_return fail(from_code("not_an_invite"));
  auto secret = crypto::decode_b64(ref->k);
  if (!secret) co_return fail(from_crypto(secret.error()));
  auto keys = crypto::team::derive_invite_keys(secret->bytes());
  if (!keys) co_return fail(from_crypto(keys.error()));
  const std::vector<sync::ServerEndpoint> endpoints = invite_endpoints(*ref);
  const bool on_server = account && knows_server(account, endpoints);
  // An account on the invitation's server reuses its own transport; otherwise one is built from
  // the endpoints, which also lets a caller without an account read the invitation.
  std::shared_ptr<transport::Transport> t =
      on_server ? server_of(account).transport() : transport::Transport::from_endpoints(env.io, endpoints);

  auto call = transport::fetch_invite(*t, ref->i, keys->auth_b64());
  auto fetched = co_await std::move(call);
  if (!fetched) co_return fail(std::move(fetched).error());
  // The keys are moved away here, so the authorisation value has to be taken from them before this
  // point.
  auto opened = open_checked(account, on_server, *ref, std::move(*fetched), std::move(*keys));
  if (!opened) co_return fail(SyncError::server("tampered", opened.error().display()));
  opened->transport = std::move(t);
  opened->server = endpoints.empty() ? ref->s : endpoints.back().url;
  co_return std::move(*opened);
}

proto::InvitePreview invite_status(const Account& account, const ParsedInvite& parsed) {
  const crypto::InviteRecordDto& record = parsed.fetch.record;
  proto::InvitePreview p;
  p.invite_id = record.invite_id;
  p.server = parsed.server;
  p.kind = record.doc ? "page" : "space";
  p.space_id = record.space;
  p.title = parsed.package.title.value_or("");
  // An icon that does not parse is left out and does not fail the preview.
  if (parsed.package.icon)
    if (auto icon = json::parse(*parsed.package.icon)) p.icon = std::move(*icon);
  p.role = record.role;
  p.invited_by = record.by;
  p.invited_by_name = parsed.package.by_name.value_or("");
  p.invited_by_username = parsed.package.by_username;
  p.invited_by_verified = parsed.inviter_trusted;
  p.expires_at = record.expires;
  p.has_account = parsed.has_account;
  p.request_only = record.mode.has_value();
  // The first match wins, so an invitation both revoked and expired reads "invite_revoked". The
  // limits themselves count as reached: 5 uses of 5 is used up, and the exact expiry millisecond
  // is expired.
  if (parsed.fetch.revoked.value_or(false)) p.problem = "invite_revoked";
  else if (parsed.fetch.uses.value_or(0) >= record.max_uses) p.problem = "invite_used";
  else if (wall_ms() >= record.expires) p.problem = "invite_expired";
  if (account && parsed.has_account) {
    // Of a closed account nothing is known to be joined.
    p.already_joined = store_of(account).with_repo([&](repo::Repo& repo) {
      // A non-guest row for the space counts as joined even for a page invitation. A guest row
      // does not, so the page's own shared role decides then.
      for (const store::SpaceSyncRow& row : repo::rows::space_sync_rows(repo))
        if (row.id == record.space && row.role != "guest") return true;
      return record.doc && repo::rows::shared_doc_role(repo, *record.doc);
    }).value_or(false);
  }
  return p;
}

OpResult preview_invite_op(OpEnv env, OpArgs args) {
  auto parse = parse_invite_text(env, args.text("text"));
  auto parsed = co_await std::move(parse);
  if (!parsed) co_return fail(std::move(parsed).error());
  co_return proto::to_value(invite_status(env.account, *parsed));
}

}  // namespace plumwick::sync::team_ops
