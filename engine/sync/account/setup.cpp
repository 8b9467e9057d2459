/*
 * Creates an account from a bootstrap code and asks the server for its personal space. The order
 * of steps matters: local refusals, the server probe, key making, the account request, the local
 * save, and last the space request. A failure up to and including the save ends the creation with
 * an error. The space request cannot do that, since the credentials are already stored by then.
 */
#include "engine/sync/account/setup.h"

#include "common/clock.h"
#include "common/log.h"
#include "engine/crypto/pairing.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/recovery.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/enrolment.h"
#include "engine/proto/spaces.h"
#include "engine/sync/account/blocking_job.h"
#include "engine/sync/account/identity.h"
#include "engine/sync/account/new_account.h"
#include <boost/asio/this_coro.hpp>

#include "engine/sync/account/transports.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/request.h"


namespace plumwick::account {

boost::asio::awaitable<SyncResult<proto::ServerInfoV2>> account_guard(transport::Transport& transport) {
  co_return co_await fetch_info(transport);
}

// The references are used across a network wait, so the caller keeps the transport and both key
// sets alive until the task ends; the token is the task's own copy, wiped on each path.
boost::asio::awaitable<void> account_after_setup(transport::Transport& transport, std::string token,
                                                 const crypto::UserKeys& user, const crypto::SpaceKeys& personal) {
  proto::CreateSpaceRequest body;
  body.id = personal.space_id();
  body.kind = "personal";
  body.roster_genesis = crypto::genesis_roster_entry(user, personal.space_id(), wall_ms(), 0);
  auto envelope = crypto::wrap_space_key(personal, user.user_id, user.box.public_key);
  if (!envelope) {
    wipe(token);
    co_return;
  }
  body.envelope = std::move(*envelope);
  auto created = co_await create_space(transport, token, body);
  wipe(token);
  if (!created)
    PW_LOG_INFO(kLogTarget, "personal space not created yet ({}); the next sync retries", created.error().message());
}

boost::asio::awaitable<SyncResult<NewAccount>> account_create(std::shared_ptr<AccountStore> store, std::string text,
                                                              std::string name, std::string platform, Pool pool) {
  // The workspace is checked before the code is even decoded, so a configured one gives the same
  // refusal for any text.
  if (auto refused = refuse_configured(*store)) {
    wipe(text);
    co_return std::unexpected(std::move(*refused));
  }
  auto payload = crypto::pairing::decode_pairing_code(text);
  wipe(text);
  // A bootstrap code is version 2 and names no user, key or vault. A pairing code fails here by
  // its user id and key, a recover code by its user id alone.
  if (!payload || payload->version != 2 || payload->user_id || payload->key || payload->vault_id)
    co_return refuse("invalid_payload", "not a Plumwick bootstrap code");

  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<transport::Transport> transport = new_transport(executor, payload->servers, payload->fingerprint);
  // Probing first spares the costly key derivation when the server cannot be reached or is not
  // admitted.
  if (auto info = co_await account_guard(*transport); !info) co_return std::unexpected(std::move(info).error());

  auto making = new_account_keys(*store, name, platform, pool);
  auto made = co_await std::move(making);
  if (!made) co_return std::unexpected(std::move(made).error());
  NewAccountKeys& keys = *made;
  proto::CreateAccountRequest body = account_request(keys, name, platform);
  body.bootstrap_code = trim_space(payload->code);
  auto token = co_await create_account(*transport, body);
  // Wiped before the answer is looked at, so success and failure are both covered.
  wipe(*body.bootstrap_code);
  if (!token) co_return std::unexpected(std::move(token).error());

  proto::AccountCredentials credentials = new_credentials(keys, name, platform, std::move(token->token));
  credentials.servers = transport->servers();
  credentials.cert_sha256 = payload->fingerprint;
  // Stored before the space is requested: if that request fails, a later sync finds the
  // credentials and the space key here.
  if (auto stored = store_new_account(*store, credentials, keys.personal); !stored)
    co_return other(stored.error().message);
  auto personal_space = account_after_setup(*transport, credentials.token, keys.user, keys.personal);
  co_await std::move(personal_space);
  // The phrase moves out of the keys last, after the space request that borrowed them has
  // finished.
  co_return NewAccount{std::move(credentials), std::move(transport), std::move(keys.phrase)};
}

}  // namespace plumwick::account
