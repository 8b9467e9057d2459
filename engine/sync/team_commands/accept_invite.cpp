// "acceptInvite": the user joins what an invitation offers. For a space,
// the joiner's own signed "add" entry (continuing the head the fetch gave,
// fetched again after a "roster_conflict", three submissions at most) with
// the space key sealed to the joiner; for a page, the page's document keys
// sealed to the joiner with signed share proofs. Keys, rows and the
// inviter's name are written only after the server accepted.
#include "engine/sync/team_commands/accept_invite.h"

#include <map>

#include "common/clock.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/spaces.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/team_commands/accept_invite.h"
#include "engine/sync/team_commands/join_requests.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/user_keys.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace {

using boost::asio::awaitable;

// True when the text holds at least one byte that is not ASCII whitespace, so "" and " \t" give
// false. accept_invite asks this so that a blank inviter name does not replace the one stored
// under "name.".
bool visible(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return true;
  return false;
}

// The answer for a completed join. The false in third place marks that nothing waits for approval;
// accept_invite_op puts true there after it has filed a request to join.
proto::AccessRequestView joined(const crypto::InviteRecordDto& record) {
  return {record.space, record.doc, false, std::nullopt};
}

// Lenient on purpose of the caller's flow: absent text, broken JSON or a value that is not an
// object means no icon, not a failed join. A string under "emoji" wins over "att";
// {"emoji":1,"att":"a1"} falls through to the attachment a1, because the emoji is not a string.
std::optional<Icon> icon_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  const json::Object* o = v ? v->as_object() : nullptr;
  if (!o) return std::nullopt;
  if (const json::Value* e = o->find("emoji"); e && e->is_string()) return Icon::emoji(std::string(*e->as_string()));
  if (const json::Value* a = o->find("att"); a && a->is_string()) return Icon::attachment(std::string(*a->as_string()));
  return std::nullopt;
}

// Joins a whole space. The space keys are derived first, then the entry and envelope are submitted
// until the server takes them or the retries end. Only after the loop are the key and the space
// row stored, so a refused join leaves neither behind.
awaitable<SyncResult<proto::AccessRequestView>> accept_space(const Account& account, ParsedInvite parsed,
                                                            std::optional<std::string> profile_name,
                                                            const std::string& invite_sig) {
  const crypto::InviteRecordDto record = parsed.fetch.record;
  if (!parsed.package.sk) co_return fail(SyncError::server("invite_invalid", "invitation without space key"));
  auto sk = crypto::decode_b64_std(*parsed.package.sk);
  if (!sk) co_return fail(from_crypto(sk.error()));
  // A package without an epoch counts as epoch 0, the one create_space_op gives a new space. The
  // same value goes into the key derivation, the roster entry and the stored row, and these must
  // agree.
  const std::int64_t epoch = parsed.package.epoch.value_or(0);
  auto keys = crypto::team::derive_space_keys(record.space, epoch, *sk);
  if (!keys) co_return fail(from_crypto(keys.error()));
  const std::optional<std::string> name = profile_name ? profile_name : own_user_name(account);
  const auto& me = server_of(account).user_keys();
  auto& server = server_of(account);

  std::optional<std::int64_t> latest = parsed.fetch.roster_latest;
  std::optional<std::string> head_hash = parsed.fetch.roster_hash;
  // The attempts run 0, 1, 2. A conflict on 0 or 1 fetches the head again and goes round; a
  // conflict on 2 returns the error. That makes at most three submissions and two extra fetches.
  for (int attempt = 0;; ++attempt) {
    // Checked on each pass and not just once, since the head fetched after a conflict may be
    // absent too.
    if (!latest || !head_hash)
      co_return fail(SyncError::server("unsupported", "the server does not give the roster head"));
    const std::optional<std::string> profile = sealed_own_profile(account, *keys, name, std::nullopt);
    // Built anew on each pass because the entry is made over latest and head_hash; sending the old
    // one again after a conflict would still continue the outdated head. The joiner is both the
    // signer and the user being added, with the role taken from the invitation record, and the
    // record and invite_sig go in with it.
    crypto::RosterEntryDto entry = crypto::build_roster_entry(
        me, *latest, *head_hash, record.space, "add", me.user_id, record.role, wall_ms(), epoch, record,
        std::string_view(invite_sig), profile ? std::optional<std::string_view>(*profile) : std::nullopt);
    auto envelope = crypto::wrap_space_key(*keys, me.user_id, me.box.public_key);
    if (!envelope) co_return fail(from_crypto(envelope.error()));
    proto::InviteAcceptRequest body;
    body.invite_auth = parsed.keys.auth_b64();
    body.roster_entry = std::move(entry);
    body.envelope = std::move(*envelope);
    auto call = transport::accept_invite(*server.transport(), server.token(), record.invite_id, body);
    auto accepted = co_await std::move(call);
    if (accepted) break;
    const SyncError& e = accepted.error();
    // Only the server's own "roster_conflict" is worth another try. Transport failures and other
    // refusals end the join at once with their error unchanged.
    if (e.kind() != SyncError::Kind::server || e.code() != "roster_conflict" || attempt >= 2)
      co_return fail(std::move(accepted).error());
    auto again_call = transport::fetch_invite(*server.transport(), record.invite_id, parsed.keys.auth_b64());
    auto again = co_await std::move(again_call);
    if (!again) co_return fail(std::move(again).error());
    latest = again->roster_latest;
    head_hash = again->roster_hash;
  }

  // The server has accepted by now, so a failure from here on is a local one and does not undo the
  // membership. The key goes in before the row: if it cannot be stored, no row is written that
  // names an epoch without its key.
  if (auto kept = store_space_key(account, *keys); !kept) co_return fail(std::move(kept).error());
  const std::optional<Icon> icon = icon_of(parsed.package.icon);
  auto stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    PW_TRY(repo::rows::convert_space(repo, record.space, "team", record.role, parsed.package.title, icon));
    repo.notify_change(repo::RepoChange::tree());
    // A sync row that already exists keeps its other fields, such as pulled_seq; a fresh one is
    // made only when there is none. Role and epoch are set below in both cases, since an existing
    // row may hold older values.
    store::SpaceSyncRow row = repo::rows::space_by_id(repo, record.space)
                                  .value_or(store::SpaceSyncRow::make(record.space, "team", record.role, epoch));
    row.role = record.role;
    row.epoch = epoch;
    PW_TRY(repo::upsert_space(repo, row));
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  if (!stored) co_return fail(from_store(stored.error()));
  // Notified after the key and row are stored, so that the work it wakes finds both.
  context_of(account).wake.notify();
  co_return joined(record);
}

// Joins a single page. There is no roster entry and so no conflict loop: one request carries all
// envelopes, and any refusal is final. The caller must have checked that record.doc is set,
// because it is dereferenced below without a test.
awaitable<SyncResult<proto::AccessRequestView>> accept_page(const Account& account, ParsedInvite parsed,
                                                           const std::string& invite_sig) {
  const crypto::InviteRecordDto record = parsed.fetch.record;
  const auto& me = server_of(account).user_keys();
  const std::vector<crypto::InviteDocKey> docs = parsed.package.docs.value_or(std::vector<crypto::InviteDocKey>{});
  // Highest key version per document id. The package may hold several versions of one document:
  // with versions 1, 3 and 2 the entry ends at 3. A missing id starts at 0 through operator[].
  std::map<std::string, std::int64_t> newest;
  for (const auto& k : docs) newest[k.id] = std::max(newest[k.id], k.v);

  std::vector<proto::DocEnvelopeDto> envelopes;
  for (const auto& k : docs) {
    auto dk = crypto::decode_b64_std(k.dk);
    if (!dk) co_return fail(from_crypto(dk.error()));
    auto wrapped = crypto::wrap_doc_key_for(k.id, k.v, *dk, me.user_id, me.box.public_key);
    if (!wrapped) co_return fail(from_crypto(wrapped.error()));
    proto::DocEnvelopeDto env{k.id, k.v, std::move(*wrapped), std::nullopt};
    // Older versions are sent as bare envelopes; only a key at the newest version of its document
    // carries a share proof. With versions 1, 3 and 2, that is the envelope for 3.
    if (newest[k.id] == k.v) {
      proto::DocShareDto grant;
      grant.doc_id = k.id;
      grant.user_id = me.user_id;
      grant.role = record.role;
      // The joiner signs their own grant here, so the proof also takes the invitation record and
      // invite_sig, which tie it to what the inviter offered. The role must be set in grant before
      // this text is built.
      const std::string text = team::share_proof_text(grant, me.user_id, k.v);
      env.proof = crypto::ShareProof{k.v, me.user_id, crypto::b64_std(crypto::sign_detached(me.sign, crypto::as_bytes(text))), record,
                                     invite_sig};
    }
    envelopes.push_back(std::move(env));
  }
  proto::InviteAcceptRequest body;
  body.invite_auth = parsed.keys.auth_b64();
  body.share_accept = proto::ShareAcceptDto{*record.doc, me.user_id, invite_sig};
  body.doc_envelopes = std::move(envelopes);
  auto& server = server_of(account);
  auto call = transport::accept_invite(*server.transport(), server.token(), record.invite_id, body);
  auto accepted = co_await std::move(call);
  if (!accepted) co_return fail(std::move(accepted).error());

  auto& cache = account_keys(context_of(account)).cache();
  for (const auto& k : docs) {
    auto dk = crypto::decode_b64_std(k.dk);
    // The length is tested before the copy because std::copy writes as many bytes as were decoded,
    // and key has room for 32. A failed decode reports its own error, a wrong length "bad
    // encoding".
    if (!dk || dk->size() != 32) co_return fail(from_crypto(dk ? crypto::CryptoError{crypto::CryptoErrorKind::Auth, "bad encoding"} : dk.error()));
    crypto::Key32 key;
    std::copy(dk->begin(), dk->end(), key.data());
    if (auto added = cache.add_doc_key(store_of(account), k.id, k.v, key); !added)
      co_return fail(from_store(added.error()));
  }
  raise_team_notice(account);
  context_of(account).wake.notify();
  co_return joined(record);
}

}  // namespace

// Runs the checks that apply to both kinds of invitation, signs the acceptance, then hands over to
// accept_page or accept_space. No join request leaves before the inviter's identity has been
// compared.
awaitable<SyncResult<proto::AccessRequestView>> accept_invite(const Account& account, ParsedInvite parsed,
                                                             std::optional<std::string> profile) {
  const proto::InvitePreview status = invite_status(account, parsed);
  const crypto::InviteRecordDto& record = parsed.fetch.record;
  // Tested before the problem, so a user who is already in gets a plain success without a request,
  // even if the status names a problem as well.
  if (status.already_joined) co_return joined(record);
  if (status.problem) co_return fail(from_code(*status.problem));
  if (status.request_only) co_return fail(SyncError::server("bad_request", "this invitation is only to request to join"));

  const auto& me = server_of(account).user_keys();
  // For an invitation of one's own, the key is compared with the account's own signing key instead
  // of a pin. For anyone else tofu::observe decides, and only "changed" stops the join; a first
  // sighting passes.
  if (record.by == me.user_id) {
    if (parsed.inviter_key != me.sign.public_b64())
      co_return fail(SyncError::server("tampered", "inviter identity differs from the pinned one"));
  } else if (tofu::observe(store_of(account), record.by, parsed.inviter_key) == tofu::Seen::changed) {
    co_return fail(SyncError::server("tampered", "inviter identity differs from the pinned one"));
  }
  // The inviter's published keys bring the certificates of their devices,
  // without which their changes in the space cannot be checked here.
  if (record.by != me.user_id) {
    // The result is dropped on purpose of not blocking: a failed fetch does not stop the join.
    auto inviter_call = team::fetch_user_keys(context_of(account), record.by);
    (void)co_await std::move(inviter_call);
  }
  if (parsed.package.by_name && visible(*parsed.package.by_name))
    (void)kv::set(store_of(account), kv::sync_key("name.", record.by), *parsed.package.by_name);

  // The signature needs parsed.keys, and record refers into parsed, so both must be read before
  // parsed is moved away below. The string is passed on by reference and stays alive in this frame
  // until the awaited coroutine ends.
  const std::string invite_sig = crypto::sign_invite_accept(parsed.keys, me);
  if (record.doc) {
    auto page = accept_page(account, std::move(parsed), invite_sig);
    co_return co_await std::move(page);
  }
  auto whole = accept_space(account, std::move(parsed), std::move(profile), invite_sig);
  co_return co_await std::move(whole);
}

// Parses the text, then takes one of three ways: refuses when no account fits the invitation,
// files a request when the record has a mode, or accepts directly.
OpResult accept_invite_op(OpEnv env, OpArgs args) {
  const std::string text = args.text("text");
  const std::optional<std::string> profile = args.opt_text("profile");
  auto parse = parse_invite_text(env, text);
  auto parsed = co_await std::move(parse);
  if (!parsed) co_return fail(std::move(parsed).error());
  if (!parsed->has_account)
    co_return fail(SyncError::server("unsupported", "the invitation is for another server: join it with a new account"));
  // A mode means the owner's side must still approve, so nothing is joined or stored as a space
  // here; the view returned has the waiting flag set and no document.
  if (parsed->fetch.record.mode) {
    auto request = request_join(env.account, *parsed);
    auto filed = co_await std::move(request);
    if (!filed) co_return fail(std::move(filed).error());
    co_return proto::to_value(proto::AccessRequestView{filed->space_id, std::nullopt, true, std::nullopt});
  }
  auto accept = accept_invite(env.account, std::move(*parsed), profile);
  auto view = co_await std::move(accept);
  if (!view) co_return fail(std::move(view).error());
  co_return proto::to_value(*view);
}

}  // namespace plumwick::sync::team_ops
