/*
 * The account operations here copy what they need out of the shared account, send one or two
 * requests on its transport and answer with a value or a SyncError. Copies are needed because a
 * request suspends the coroutine, and the account lock must not be held across that wait. Checking
 * and sealing a recovery phrase run as jobs on the blocking pool, and their outcome is awaited
 * like a request. Two operations write back to the account: the rename after the server accepted
 * it, and the capabilities after the server information arrived.
 */
#include "engine/sync/account/operations.h"

#include "common/clock.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/recovery.h"
#include "engine/sync/account/blocking_job.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/new_account.h"
#include <boost/asio/this_coro.hpp>

#include "engine/sync/account/transports.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/request.h"

namespace plumwick::account {

// The declared destructor leaves the struct without an implicit move, so handing a code on copies
// its text, and each copy wipes its own.
PairingCode::~PairingCode() { wipe(text); }

boost::asio::awaitable<SyncResult<bool>> check_recovery_phrase(std::shared_ptr<SyncAccount> account,
                                                               std::string phrase, Pool pool) {
  WipeOnExit phrase_wiped(phrase);
  std::string token = account->token();
  WipeOnExit token_wiped(token);
  auto blob = co_await get_recovery(*account->transport(), token);
  if (!blob) {
    // Without a blob no phrase can be right, so the answer is false; any other error is passed on,
    // so that a lost connection is not taken for a wrong phrase.
    if (has_code(blob.error(), "not_found")) co_return false;
    co_return std::unexpected(std::move(blob).error());
  }
  const proto::AccountCredentials c = account->credentials();
  // The legacy id wins when there is one: with legacy id "v-1" and space "s-1" the check uses
  // "v-1", without a legacy id "s-1".
  std::string vault = c.legacy_vault_id.value_or(c.personal_space_id);
  // The job owns copies of its inputs because it runs outside this coroutine; it is mutable so
  // that it can wipe its phrase after the check.
  auto job = [blob = std::move(*blob), phrase, user_id = c.user_id, vault, ars = account->user_keys().ars]() mutable {
    const bool opens = crypto::recovery_check(blob, phrase, user_id, vault, ars.bytes());
    wipe(phrase);
    return crypto::CryptoResult<bool>(opens);
  };
  auto checking = on_pool<bool>(pool, job);
  auto checked = co_await std::move(checking);
  // An absent result means the job itself failed; a phrase that does not open the blob arrives as
  // a result holding false.
  if (!checked.result) co_return other(checked.failure);
  co_return checked.result->value_or(false);
}

boost::asio::awaitable<SyncResult<std::string>> change_recovery_phrase(std::shared_ptr<SyncAccount> account,
                                                                       Pool pool) {
  std::string phrase = crypto::pairing::encode_recovery_phrase(crypto::random_secret<19>());
  WipeOnExit phrase_wiped(phrase);
  auto sealing = seal_on_pool(account->user_keys(), phrase, pool);
  auto sealed = co_await std::move(sealing);
  if (!sealed.result) co_return other(sealed.failure);
  // Two layers can fail: the pool job, handled above, and the sealing inside it, handled here.
  if (!*sealed.result) co_return refuse("tampered", sealed.result->error().display());
  std::string token = account->token();
  WipeOnExit token_wiped(token);
  // The phrase is handed out only after the server took its blob, so the user is not shown one
  // whose storing was reported as failed.
  if (auto put = co_await put_recovery(*account->transport(), token, **sealed.result); !put)
    co_return std::unexpected(std::move(put).error());
  co_return std::move(phrase);
}

boost::asio::awaitable<SyncResult<std::vector<proto::DeviceView>>> list_devices(std::shared_ptr<SyncAccount> account) {
  const std::string own = account->device_id();
  std::string token = account->token();
  WipeOnExit token_wiped(token);
  auto list = co_await get_devices(*account->transport(), token);
  if (!list) co_return std::unexpected(std::move(list).error());
  co_return proto::devices_to_views(list->devices, own);
}

boost::asio::awaitable<SyncResult<void>> rename_device_call(std::shared_ptr<SyncAccount> account, std::string name) {
  const proto::AccountCredentials c = account->credentials();
  const crypto::SigningKey& device = account->device_key();
  // The name is part of the signed certificate, so a rename signs a new one with the current time,
  // keeping two fields of the old certificate.
  proto::DeviceCertDto cert = crypto::account::sign_device_cert(account->user_keys(), c.device_cert.d,
                                                                device.public_key(), name, c.device_cert.p, wall_ms());
  std::string token = account->token();
  WipeOnExit token_wiped(token);
  const proto::DeviceUpdateRequest body{name, cert};
  auto sent = co_await update_device(*account->transport(), token, c.device_id, body);
  if (!sent) co_return std::unexpected(std::move(sent).error());
  // Only now does the local copy change: a refused request has returned above and leaves the
  // credentials as they were.
  account->rename_device(name, cert);
  co_return SyncResult<void>();
}

boost::asio::awaitable<SyncResult<void>> revoke_device_call(std::shared_ptr<SyncAccount> account, std::string device) {
  std::string token = account->token();
  WipeOnExit token_wiped(token);
  co_return co_await delete_device(*account->transport(), token, device);
}

boost::asio::awaitable<SyncResult<PairingCode>> pairing_code_create(std::shared_ptr<SyncAccount> account) {
  std::string token = account->token();
  auto answer = co_await create_enroll_code(*account->transport(), token);
  wipe(token);
  if (!answer) co_return std::unexpected(std::move(answer).error());
  WipeOnExit code_wiped(answer->code);
  proto::AccountCredentials c = account->credentials();
  WipeOnExit token_copy_wiped(c.token);
  if (c.servers.empty()) co_return other("no server address");
  PairingCode out;
  // Passing the root secret makes this a pairing code that needs no recovery phrase; with a null
  // pointer the same call yields a recover code.
  out.text = crypto::pairing::encode_pairing_code(c.servers, c.cert_sha256, answer->code, c.user_id,
                                                  &account->user_keys().ars);
  out.expires_at = answer->expires_at;
  co_return out;
}

boost::asio::awaitable<SyncResult<proto::ServerInfoV2>> server_check_task(std::string url) {
  std::vector<std::string> servers{std::move(url)};
  auto executor = co_await boost::asio::this_coro::executor;
  // The transport lives in this coroutine's frame, which outlasts the awaited fetch that uses it
  // by reference.
  std::shared_ptr<transport::Transport> transport = new_transport(executor, std::move(servers), std::string_view());
  co_return co_await fetch_info(*transport);
}

boost::asio::awaitable<SyncResult<proto::ServerView>> account_capabilities(std::shared_ptr<SyncAccount> account) {
  auto info = co_await fetch_info(*account->transport());
  if (!info) co_return std::unexpected(std::move(info).error());
  std::string token = account->token();
  WipeOnExit token_wiped(token);
  const std::string space = account->personal_space_id();
  // Only success counts: an error of any kind from this request reads as no teams and does not
  // fail the call.
  const bool teams = static_cast<bool>(co_await members(*account->transport(), token, space));
  proto::ServerView view = proto::server_view(*info, teams);
  account->set_public_url(info->public_url);
  account->set_server_view(view);
  co_return view;
}

}  // namespace plumwick::account
