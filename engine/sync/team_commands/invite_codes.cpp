// Short codes of invitations. "createCode": a code of eight symbols for an
// invitation made on this device; its Argon2id keys are derived on the
// blocking pool, the invitation id and secret registered sealed under the
// code's wrap key (the server never sees the code), with a fresh code when
// the server answers that the drawn one is in use. "resolveCode": the
// invitation link a typed code stands for. Codes, secrets and their keys
// are never logged nor put in an error text.
#include "common/clock.h"
#include "engine/crypto/invite_codes.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/text.h"
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/blocking_job.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/invite_url.h"
#include "engine/sync/team_commands/invite_text.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::sync::team_ops {

namespace {

using boost::asio::awaitable;

// In milliseconds, like wall_ms: 7 × 24 × 3600 × 1000 = 604,800,000, the seven days named in the
// error text.
inline constexpr std::int64_t kMaxCodeTtl = 604'800'000;

// The code's keys, derived on the pool; none when the text is not a code.
awaitable<SyncResult<std::optional<crypto::InviteCodeKeys>>> code_keys_on_pool(boost::asio::any_io_executor pool,
                                                                             std::string code) {
  // The code is moved into the job, which then owns it while it runs on another thread.
  auto job = account::on_pool<std::optional<crypto::InviteCodeKeys>>(
      pool, [code = std::move(code)]() -> crypto::CryptoResult<std::optional<crypto::InviteCodeKeys>> {
        return crypto::directory::invite_code_keys(code);
      });
  auto done = co_await std::move(job);
  // Three outcomes are kept apart: a job that gave no result is an internal error, a failed
  // derivation a crypto error, and an empty optional passes through as success. The callers turn
  // that last one into "not_an_invite".
  if (!done.result) co_return fail(SyncError::internal(done.failure));
  if (!*done.result) co_return fail(from_crypto(done.result->error()));
  co_return std::move(**done.result);
}

// The address shown beside a code: the first endpoint without a pinned certificate, since someone
// typing it has no pin to go with it. Failing that, the first of the server list, or an empty
// string when there is none.
std::string public_server(const Account& account) {
  const proto::AccountCredentials c = server_of(account).credentials();
  if (c.endpoints)
    for (const auto& e : *c.endpoints)
      if (!e.cert_sha256 || e.cert_sha256->empty()) return e.url;
  return c.servers.empty() ? std::string() : c.servers.front();
}

// Drops every slash at the end, so "x//" and "x" compare equal; "/" becomes empty.
std::string without_slashes(std::string_view s) {
  std::string out(s);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

// Seals the invitation's secret under a freshly drawn code and registers it, then keeps the code
// locally so it can be shown again. The code itself goes into the local store and the answer, not
// into the request.
OpResult create_code_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string invite = args.text("invite");
  const std::int64_t ttl = args.ttl();
  // The accepted range is 1 to 604,800,000 inclusive; zero and negative values are refused with
  // the same text.
  if (ttl < 1 || ttl > kMaxCodeTtl) co_return fail(SyncError::server("bad_request", "codes last at most 7 days"));
  // A failed read of the store ends as an empty secret as well, and so gives the same "not_found"
  // as an invitation whose secret is not here.
  std::optional<crypto::SecretBytes> secret =
      store_of(account)
          .with_repo([&](repo::Repo& repo) { return repo::load_invite_secret(repo, invite); })
          .value_or(std::nullopt);
  if (!secret) co_return fail(SyncError::server("not_found", "the invitation was created on another device"));

  auto& server = server_of(account);
  std::optional<SyncError> last;
  // Each pass draws a new code and derives its keys again, because the id sent to the server comes
  // from the code. The invitation's secret stays the same throughout.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto derive = code_keys_on_pool(env.pool, crypto::directory::new_invite_code());
    auto keys = co_await std::move(derive);
    if (!keys) co_return fail(std::move(keys).error());
    if (!*keys) co_return fail(from_code("not_an_invite"));
    auto invite_keys = crypto::team::derive_invite_keys(secret->bytes());
    if (!invite_keys) co_return fail(from_crypto(invite_keys.error()));
    // Taken after the derivation, so the time that took does not shorten the life of the code.
    const std::int64_t expires_at = wall_ms() + ttl;
    proto::InviteCodeCreateRequest body{(*keys)->id, crypto::directory::seal_invite_code(**keys, invite, invite_keys->secret),
                                        expires_at};
    auto call = transport::create_invite_code(*server.transport(), server.token(), space, invite, body);
    auto made = co_await std::move(call);
    if (made) {
      // Uses the expiry the server answered rather than the one asked for, so the stored and shown
      // times follow what the server will apply.
      proto::Code code{(*keys)->code, made->expires_at, public_server(account)};
      auto stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
        // One entry per invitation: a later code for the same invitation takes the place of the
        // earlier one here.
        PW_TRY(repo.kv_set("sync2.h2.code." + invite, proto::to_text(code)));
        repo.notify_change(repo::RepoChange::team());
        return {};
      });
      if (!stored) co_return fail(from_store(stored.error()));
      co_return proto::to_value(proto::InviteCodeView{code_display(code.code), invite, code.expires_at, code.server});
    }
    const SyncError& e = made.error();
    // "bad_request" alone is too broad to retry on, so the detail must also contain "code in use".
    // This rests on the server's wording: if that text changes, a clash is returned at once
    // instead of drawing another code.
    if (e.kind() != SyncError::Kind::server || e.code() != "bad_request" ||
        e.detail().find("code in use") == std::string::npos)
      co_return fail(std::move(made).error());
    last = std::move(made).error();
  }
  // Reached only after three clashes, and each of them set last, so it is never empty here.
  co_return fail(std::move(*last));
}

// Derives the keys from the typed code, asks one server for the sealed invitation by the code's
// id, opens it here and builds a link. It works without an account too, provided a server is
// given.
OpResult resolve_code_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string code = args.text("code");
  std::optional<std::string> given;
  if (auto s = args.opt_text("server")) {
    // A server text that normalizes to nothing counts as not given, so an empty field falls back
    // to the account's own server.
    const std::string trimmed(crypto::normalize_server_url(*s));
    if (!trimmed.empty()) given = invite_url::with_https(trimmed);
  }
  auto derive = code_keys_on_pool(env.pool, code);
  auto keys = co_await std::move(derive);
  if (!keys) co_return fail(std::move(keys).error());
  if (!*keys) co_return fail(from_code("not_an_invite"));

  std::shared_ptr<transport::Transport> t;
  std::optional<proto::AccountCredentials> credentials;
  if (account) {
    credentials = server_of(account).credentials();
    // The account's transport is used when no server was given or when the given one matches a
    // known endpoint or server. Trailing slashes are dropped from the known addresses first, so
    // they do not hide a match.
    bool own = !given;
    for (const auto& e : account_endpoints(*credentials))
      if (given && without_slashes(e.url) == *given) own = true;
    for (const std::string& s : credentials->servers)
      if (given && without_slashes(s) == *given) own = true;
    if (own) t = server_of(account).transport();
  }
  if (!t) {
    if (!given) co_return fail(SyncError::server("not_an_invite", "which server?"));
    t = transport::Transport::from_endpoints(env.io, {sync::ServerEndpoint{*given, std::nullopt}});
    // Cleared because the code belongs to a foreign server. The link below is built from
    // credentials whenever they are set, and would otherwise carry the account's own addresses and
    // fingerprint.
    credentials.reset();
  }
  auto call = transport::resolve_invite_code(*t, (*keys)->id);
  auto answer = co_await std::move(call);
  if (!answer) co_return fail(std::move(answer).error());
  auto opened = crypto::directory::open_invite_code(**keys, answer->wrapped);
  if (!opened) co_return fail(from_crypto(opened.error()));
  // The id sealed under the code must equal the one the server states beside it; a mismatch means
  // the answer was put together from two invitations.
  if (opened->first != answer->invite_id)
    co_return fail(SyncError::server("tampered", "the server answered another invitation"));

  crypto::InviteRef ref;
  ref.i = opened->first;
  ref.k = crypto::b64_url(opened->second.secret.bytes());
  if (credentials) {
    std::vector<std::string> pinned;
    for (const auto& e : account_endpoints(*credentials))
      if (e.cert_sha256 && !e.cert_sha256->empty()) pinned.push_back(e.url);
    // Endpoints with a pinned certificate are preferred; without any, the first of the server list
    // is taken, or an empty string when that is empty too.
    ref.s = !pinned.empty() ? pinned.front() : (credentials->servers.empty() ? std::string() : credentials->servers.front());
    if (!pinned.empty()) ref.u = pinned;
    if (!credentials->cert_sha256.empty()) ref.f = credentials->cert_sha256;
  } else {
    // given is always set here: credentials are empty only when a transport to the given server
    // was made above, and that step refuses a missing one.
    ref.s = *given;
    std::vector<std::string> others;
    // Leaves out the address already used, so the link does not list it twice.
    for (const std::string& u : answer->server_urls)
      if (without_slashes(u) != *given) others.push_back(u);
    if (!others.empty()) ref.u = std::move(others);
    if (!answer->server_urls.empty() && answer->cert_sha256) ref.f = answer->cert_sha256;
  }
  co_return json::Value(crypto::invite_link(ref));
}

}  // namespace plumwick::sync::team_ops
