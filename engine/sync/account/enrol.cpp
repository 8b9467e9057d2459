// A further device of an existing account, from a pair code or from a
// recover code with the recovery phrase.
#include "common/log.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/recovery.h"
#include "engine/crypto/text.h"
#include "engine/proto/me.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/blocking_job.h"
#include "engine/sync/account/new_account.h"
#include "engine/sync/account/setup.h"
#include <boost/asio/this_coro.hpp>

#include "engine/sync/account/transports.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/request.h"


namespace plumwick::account {

namespace {

// What recovery yields beyond the phrase check: the root for deriving the user's keys, and an id
// that can stand in for the personal space.
struct Recovered {
  crypto::Key32 ars;
  std::optional<std::string> legacy_vault_id;
};

// The root secret from the server's blob, opened with the phrase.
boost::asio::awaitable<SyncResult<Recovered>> recover_root(transport::Transport& transport, const std::string& user_id,
                                                           const std::string& code, const std::string& phrase,
                                                           Pool pool) {
  const proto::EnrollLookupRequest lookup{user_id, code};
  auto found = co_await fetch_recovery(transport, lookup);
  if (!found) {
    // Only a missing recovery entry gets a code of its own; other errors pass through unchanged.
    if (has_code(found.error(), "not_found")) co_return refuse("no_recovery_on_server", "no recovery key on the server");
    co_return std::unexpected(std::move(found).error());
  }
  // The job runs on the pool, so it owns copies of what it reads; mutable lets it wipe its phrase
  // once the blob has been tried.
  auto job = [blob = found->recovery, phrase = std::string(phrase), user_id, vault = found->legacy_vault_id]() mutable {
    auto secret =
        crypto::recovery_open(blob, phrase, user_id, vault ? std::optional<std::string_view>(*vault) : std::nullopt);
    wipe(phrase);
    return secret;
  };
  auto opening = on_pool<crypto::SecretBytes>(pool, job);
  auto opened = co_await std::move(opening);
  // There are two layers here: an empty result means the job threw, which is a local failure,
  // while an error inside the result is reported as a phrase that does not fit.
  if (!opened.result) co_return other(opened.failure);
  if (!*opened.result) co_return refuse("wrong_recovery_phrase", "recovery phrase does not open this account");
  auto keys = crypto::account::derive_user_keys(opened.result->value().bytes(), user_id);
  if (!keys) co_return refuse("tampered", keys.error().display());
  // A blob may open and still hold another root. Comparing the derived public key with the one the
  // server gives for the user stops that before a device is enrolled.
  if (keys->sign.public_b64() != found->user.sign_pub)
    co_return refuse("wrong_recovery_phrase", "recovery key is not this account's");
  co_return Recovered{keys->ars, found->legacy_vault_id};
}

// The device is deleted on the server again; its outcome is only logged.
boost::asio::awaitable<void> undo_enrolment(transport::Transport& transport, const std::string& token,
                                            const std::string& device) {
  // Callers already have an error of their own to return, so a failed delete must not replace it.
  auto gone = co_await delete_device(transport, token, device);
  if (!gone) PW_LOG_INFO(kLogTarget, "the half-enrolled device was not removed: {}", gone.error().message());
}

bool is_blank(const std::string& phrase) { return crypto::remove_white_space(phrase).empty(); }

}  // namespace

// Local checks come first, then the root secret is obtained, a device is enrolled under it, the
// account is read back and the credentials are stored. Both kinds of code meet at
// derive_user_keys: a pair code carries the root as its key, while a recover code has recover_root
// fetch and open it.
boost::asio::awaitable<SyncResult<EnrolledDevice>> account_enrol(std::shared_ptr<AccountStore> store, std::string text,
                                                                 std::optional<std::string> phrase, std::string name,
                                                                 std::string platform, Pool pool) {
  WipeOnExit text_wiped(text);
  const bool has_phrase = phrase.has_value();
  std::string phrase_text = phrase.value_or("");
  WipeOnExit phrase_wiped(phrase_text);
  // The phrase was copied just above, so the first copy can go now; wiping empties the text but
  // leaves the optional engaged.
  if (phrase) wipe(*phrase);
  // Checked before any request, so a workspace that already has an account never enrols a second
  // device.
  if (auto refused = refuse_configured(*store)) co_return std::unexpected(std::move(*refused));

  auto payload = crypto::pairing::decode_pairing_code(text);
  if (!payload) co_return refuse("invalid_payload", "not a Plumwick pairing code");
  if (payload->version != 2) co_return refuse("invalid_payload", "code of Plumwick 0.1: update the vault first");
  if (!payload->user_id && !payload->key) co_return refuse("invalid_payload", "this is a bootstrap code: create an account");
  // A code with a key is a pair code: it skips the phrase checks, and a phrase passed along with
  // it goes unused.
  const bool recover = !payload->key;
  if (recover) {
    // A phrase of blanks only counts as missing, so the user is asked for one instead of being
    // told it is malformed.
    if (!has_phrase || is_blank(phrase_text)) co_return refuse("recovery_phrase_required", "recovery phrase required");
    if (!crypto::pairing::decode_recovery_phrase(phrase_text))
      co_return refuse("wrong_recovery_phrase", "malformed recovery phrase");
  }
  const std::string user_id = *payload->user_id;
  // Trimmed once here because both the recovery lookup and the enrolment request send it.
  std::string code = trim_space(payload->code);
  WipeOnExit code_wiped(code);

  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<transport::Transport> transport = new_transport(executor, payload->servers, payload->fingerprint);
  // Runs before the code is sent, so a server that fails this check gets neither the lookup nor
  // the enrolment.
  if (auto info = co_await account_guard(*transport); !info) co_return std::unexpected(std::move(info).error());

  // Stays empty for a pair code, which matters when the personal space is chosen below.
  std::optional<std::string> legacy_vault_id;
  crypto::Key32 ars;
  if (recover) {
    auto recovering = recover_root(*transport, user_id, code, phrase_text, pool);
    auto r = co_await std::move(recovering);
    if (!r) co_return std::unexpected(std::move(r).error());
    ars = r->ars;
    legacy_vault_id = std::move(r->legacy_vault_id);
  } else {
    ars = *payload->key;
  }

  auto user = crypto::account::derive_user_keys(ars.bytes(), user_id);
  if (!user) co_return refuse("tampered", user.error().display());
  // The certificate is signed over the name and platform, so the request below has to carry the
  // same two values.
  DeviceIdentity device = new_device_identity(*user, name, platform);
  proto::EnrollDeviceRequest body{user_id, code, proto::NewDeviceDto{device.device_id, name, platform, device.cert}};
  auto token = co_await enroll_device(*transport, body);
  if (!token) {
    // The certificate was signed with keys derived from this root, so its rejection is reported as
    // a wrong key.
    if (has_code(token.error(), "bad_certificate"))
      co_return refuse("wrong_vault_key", "the pairing key does not belong to this account");
    co_return std::unexpected(std::move(token).error());
  }
  // The credentials below take their own copy of the token, so this wipe does not reach the value
  // returned.
  WipeOnExit token_wiped(token->token);

  // From here the server holds the device: a failure to read the account
  // removes it again, so no half-made device stays behind.
  auto me = co_await get_me(*transport, token->token);
  if (!me) {
    co_await undo_enrolment(*transport, token->token, device.device_id);
    co_return std::unexpected(std::move(me).error());
  }
  // The space named by the account wins, then the legacy id from recovery. A pair code has no
  // legacy id, so without a named space its device is removed again and the user is told to retry.
  std::string personal;
  if (auto found = proto::personal_space_of(*me))
    personal = std::move(*found);
  else if (legacy_vault_id)
    personal = *legacy_vault_id;
  else {
    co_await undo_enrolment(*transport, token->token, device.device_id);
    co_return refuse("not_configured", "the account has no personal space yet: sync the first device and retry");
  }

  proto::AccountCredentials c;
  c.user_id = user_id;
  c.device_id = device.device_id;
  c.device_name = name;
  c.platform = platform;
  c.servers = transport->servers();
  c.cert_sha256 = payload->fingerprint;
  c.token = token->token;
  c.ars = stored_secret(ars);
  c.device_seed = stored_secret(device.key.seed());
  c.device_cert = device.cert;
  c.personal_space_id = personal;
  c.legacy_vault_id = legacy_vault_id;
  // Both writes share one hold of the lock, so no other user of the store can act between them.
  auto stored = store->with_repo([&](repo::Repo& repo) -> Result<void> {
    PW_TRY(save_credentials(repo, c));
    return repo.rebind_personal_space(c.personal_space_id, c.user_id);
  });
  if (!stored) co_return other(stored.error().message);
  co_return EnrolledDevice{std::move(c), std::move(transport)};
}

}  // namespace plumwick::account
