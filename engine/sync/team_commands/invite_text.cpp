/*
 * Turns pasted text into an invitation form and, the other way round, an invitation's row and
 * secret into the links shown on its screen. The two directions have to agree: the web link built
 * by invite_screen is the "/i/{id}#{secret}" shape that parse_invite_url takes apart. Rejected
 * input comes back as an empty optional, so callers get no reason for it. The screen reads the
 * account's credentials, the server's public address and the stored short code, and changes none
 * of them.
 */
#include "engine/sync/team_commands/invite_text.h"

#include "common/clock.h"
#include "crdt/json/json.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"

namespace plumwick::sync::team_ops {

namespace {

// Padding is tolerated only at the end: "ab==" passes, "a=b" fails, and text made of "=" alone
// counts as empty and fails.
bool is_b64url_text(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view without_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace

// Tries the app prefix first, then a web address with a fragment. Whitespace is removed
// throughout, so a link wrapped over several lines still reads. The views below point into t,
// which therefore has to stay unchanged until they have been copied out.
std::optional<crypto::invite_url::Form> parse_invite_url(std::string_view text) {
  const std::string t = crypto::remove_white_space(text);
  if (crypto::starts_with_ascii_ci(t, crypto::kInviteLinkPrefix)) {
    std::string token = t.substr(crypto::kInviteLinkPrefix.size());
    if (!is_b64url_text(token)) return std::nullopt;
    return crypto::invite_url::Token{std::move(token), std::nullopt};
  }
  std::size_t scheme = 0;
  if (crypto::starts_with_ascii_ci(t, "https://")) scheme = 8;
  else if (crypto::starts_with_ascii_ci(t, "http://")) scheme = 7;
  else return std::nullopt;
  const std::size_t hash = t.find('#');
  if (hash == std::string::npos) return std::nullopt;
  const std::string fragment = t.substr(hash + 1);
  if (!is_b64url_text(fragment)) return std::nullopt;
  std::string_view address = std::string_view(t).substr(0, hash);
  if (auto q = address.find('?'); q != std::string_view::npos) address = address.substr(0, q);
  address = without_trailing(address, '/');
  if (address.size() <= scheme) return std::nullopt;
  const std::size_t path_at = address.find('/', scheme);
  if (path_at == std::string_view::npos) return std::nullopt;
  const std::string_view authority = address.substr(0, path_at);
  const std::string_view path = address.substr(path_at);
  // A path ending in "/i" names no invitation, so the whole fragment is taken as a token without
  // an id.
  if (path.size() >= 2 && path.ends_with("/i")) return crypto::invite_url::Token{fragment, std::nullopt};
  // The last marker counts, so a server may itself live under such a path: "/a/i/b/i/12345678"
  // gives the server path "/a/i/b" and the id "12345678".
  const std::size_t marker = path.rfind("/i/");
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string id(path.substr(marker + 3));
  // is_b64url_text ignores trailing "=", hence the separate test that keeps padding out of an id.
  if (id.size() < 8 || id.size() > 64 || !is_b64url_text(id) || id.find('=') != std::string::npos) return std::nullopt;
  std::string server = std::string(authority) + std::string(path.substr(0, marker));
  const std::string_view secret = without_trailing(fragment, '=');
  // 43 unpadded base64url characters are what 32 bytes encode to (256 bits at 6 per character,
  // rounded up). A fragment of another length is treated as a token that comes with an id.
  if (secret.size() == 43) return crypto::invite_url::Web{std::move(server), id, std::string(secret)};
  return crypto::invite_url::Token{fragment, id};
}

std::optional<crypto::InviteRef> invite_reference(std::string_view text) {
  return crypto::invite::parse_text(text, parse_invite_url);
}

std::vector<proto::ServerEndpoint> account_endpoints(const proto::AccountCredentials& c) {
  // A list that is present but empty counts as absent and falls back to the servers.
  if (c.endpoints && !c.endpoints->empty()) return *c.endpoints;
  std::vector<proto::ServerEndpoint> out;
  for (const std::string& s : c.servers)
    out.push_back({s, c.cert_sha256.empty() ? std::nullopt : std::optional(c.cert_sha256)});
  return out;
}

// A store failure, a missing entry and an unreadable one all give none. Expiry is not checked
// here; invite_screen does that.
std::optional<proto::Code> stored_code(const Account& account, std::string_view invite) {
  const std::optional<std::string> text =
      store_of(account)
          .with_repo([&](repo::Repo& repo) { return repo.kv_get("sync2.h2.code." + std::string(invite)); })
          .value_or(std::nullopt);
  if (!text) return std::nullopt;
  auto code = proto::read<proto::Code>(*text);
  if (!code) return std::nullopt;
  return std::move(*code);
}

std::string code_display(std::string_view code) {
  if (code.size() <= 4) return std::string(code);
  return std::string(code.substr(0, 4)) + "-" + std::string(code.substr(4));
}

proto::InviteLinkView link_view(const store::InviteRow& row) {
  return {row.id, row.space_id, row.page_id, row.role, row.created_by, row.created_at,
          row.expires_at, row.max_uses, row.uses, row.revoked_at, row.label};
}

proto::InviteScreen invite_screen(const Account& account, const store::InviteRow& row, crypto::ByteView secret) {
  const proto::AccountCredentials credentials = server_of(account).credentials();
  const std::vector<proto::ServerEndpoint> endpoints = account_endpoints(credentials);
  std::vector<std::string> pinned;
  std::optional<std::string> open_url, pinned_url;
  // Sorts the endpoints by whether they carry a pin, keeping the first of each kind as a candidate
  // for the base address.
  for (const proto::ServerEndpoint& e : endpoints) {
    const bool is_pinned = e.cert_sha256 && !e.cert_sha256->empty();
    if (is_pinned) {
      pinned.push_back(e.url);
      if (!pinned_url) pinned_url = e.url;
    } else if (!open_url) {
      open_url = e.url;
    }
  }
  std::string base;
  bool web = true;
  if (auto public_url = server_of(account).public_url()) base = *public_url;
  else if (open_url) base = *open_url;
  else {
    // No address works without a pin, so no web link is made; the app link still gets a base,
    // since it can carry the pin with it.
    web = false;
    base = pinned_url ? *pinned_url : (credentials.servers.empty() ? std::string() : credentials.servers.front());
  }

  proto::InviteScreen screen;
  screen.invite = link_view(row);
  // A code expiring at exactly this millisecond is already left out.
  if (auto code = stored_code(account, row.id); code && wall_ms() < code->expires_at)
    screen.code = proto::InviteCodeView{code_display(code->code), row.id, code->expires_at, code->server};
  const std::string secret_text = crypto::b64_url(secret);
  crypto::InviteRef ref;
  ref.s = base;
  ref.i = row.id;
  ref.k = secret_text;
  if (!pinned.empty()) ref.u = pinned;
  if (!credentials.cert_sha256.empty()) ref.f = credentials.cert_sha256;
  screen.app_text = crypto::invite_link(ref);
  if (web) {
    // Trailing slashes go so that the joined path has no "//i/", and the padding goes from the
    // secret as well.
    const std::string trimmed(without_trailing(crypto::normalize_server_url(base), '/'));
    screen.web_text = trimmed + "/i/" + row.id + "#" + std::string(without_trailing(secret_text, '='));
  }
  return screen;
}

}  // namespace plumwick::sync::team_ops
