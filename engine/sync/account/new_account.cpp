/*
 * Prepares a new account in memory: new_account_keys makes the secrets, then account_request and
 * new_credentials turn them into the server's request and the local record. Nothing here writes to
 * the store, which is only read for existing credentials and the personal space id.
 */
#include "engine/sync/account/new_account.h"

#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/recovery.h"
#include "engine/sync/account/blocking_job.h"

namespace plumwick::account {

// An Asio awaitable starts only when awaited, so user and phrase must live until then; after that
// the job works on its own copies.
boost::asio::awaitable<JobOutcome<crypto::RecoveryBlob>> seal_on_pool(const crypto::UserKeys& user,
                                                                      const std::string& phrase, Pool pool) {
  auto job = [ars = user.ars, phrase = std::string(phrase), user_id = user.user_id]() mutable {
    auto blob = crypto::recovery_seal(ars.bytes(), phrase, user_id);
    wipe(phrase);
    return blob;
  };
  auto sealing = on_pool<crypto::RecoveryBlob>(std::move(pool), job);
  co_return co_await std::move(sealing);
}

// An empty optional means setup may go on. A failed read also refuses, so credentials that cannot
// be read are not taken for absent ones.
std::optional<SyncError> refuse_configured(AccountStore& store) {
  auto stored = load_credentials(store);
  if (!stored) return SyncError::internal(stored.error().message);
  if (*stored) return SyncError::server("already_configured", "an account is already configured");
  return std::nullopt;
}

boost::asio::awaitable<SyncResult<NewAccountKeys>> new_account_keys(AccountStore& store, std::string_view name,
                                                                    std::string_view platform, Pool pool) {
  crypto::UserKeys user = crypto::account::new_account_root();
  DeviceIdentity device = new_device_identity(user, name, platform);
  std::string phrase = crypto::pairing::encode_recovery_phrase(crypto::random_secret<19>());
  // Covers the early returns below; on success the phrase moves to the caller, who then has to
  // wipe it.
  WipeOnExit phrase_wiped(phrase);

  auto sealing = seal_on_pool(user, phrase, pool);
  auto sealed = co_await std::move(sealing);
  if (!sealed.result) co_return other(sealed.failure);
  if (!*sealed.result) co_return from_crypto(sealed.result->error());

  auto space = personal_space_id(store);
  if (!space) co_return other(space.error().message);
  const crypto::Key32 sk = crypto::random_secret<32>();
  // Derived for the space id the workspace already holds, at version 0, the version under which
  // store_new_account files the key.
  auto personal = crypto::team::derive_space_keys(*space, 0, sk.bytes());
  if (!personal) co_return from_crypto(personal.error());
  co_return NewAccountKeys{std::move(user),     std::move(device), std::move(phrase), std::move(**sealed.result),
                           std::move(*space), std::move(*personal)};
}

// The name and platform must be those given to new_account_keys, since the device certificate was
// signed over them.
proto::CreateAccountRequest account_request(const NewAccountKeys& keys, std::string_view name,
                                            std::string_view platform) {
  proto::CreateAccountRequest body;
  body.user = crypto::account::sign_user_keys(keys.user);
  body.device = proto::NewDeviceDto{keys.device.device_id, std::string(name), std::string(platform), keys.device.cert};
  body.recovery = keys.blob;
  return body;
}

// The servers and their pin are not set here, as the keys do not hold them; the caller has to add
// them.
proto::AccountCredentials new_credentials(const NewAccountKeys& keys, std::string_view name,
                                          std::string_view platform, std::string token) {
  proto::AccountCredentials c;
  c.user_id = keys.user.user_id;
  c.device_id = keys.device.device_id;
  c.device_name = std::string(name);
  c.platform = std::string(platform);
  c.token = std::move(token);
  c.ars = stored_secret(keys.user.ars);
  c.device_seed = stored_secret(keys.device.key.seed());
  c.device_cert = keys.device.cert;
  c.personal_space_id = keys.personal_space_id;
  return c;
}

std::string trim_space(std::string_view text) {
  const std::string_view kSpace = " \t\n\v\f\r";
  const auto begin = text.find_first_not_of(kSpace);
  // Text of white space only ends here; substr would throw on a start of npos.
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(kSpace);
  // For " ab " begin is 1 and end is 2, so the length is 2 - 1 + 1 = 2.
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace plumwick::account
