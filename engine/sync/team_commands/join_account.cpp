/*
 * Creates an account on an invitation's server by running a fixed chain: read the invitation,
 * question the server, make keys, request the account, store the credentials, then build the
 * account's own transport. Each step that can fail ends the chain with its error, so nothing is
 * stored unless the server has issued a token. The invitation's transport serves all requests up
 * to the end, and the parsed invitation that owns it must live that long.
 */
#include "engine/sync/team_commands/join_account.h"

#include "engine/sync/account/account_store.h"
#include "engine/sync/account/endpoint_list.h"
#include "engine/sync/account/new_account.h"
#include "engine/sync/team_commands/read_invite.h"
#include "engine/sync/transport/api.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::sync::team_ops {

boost::asio::awaitable<SyncResult<account::NewAccount>> account_join_create(OpEnv env,
                                                                          std::shared_ptr<account::AccountStore> store,
                                                                          std::string text, std::string name,
                                                                          std::string platform) {
  // A store that already holds an account is refused before any network traffic or key making.
  if (auto refused = account::refuse_configured(*store)) co_return fail(std::move(*refused));
  // There is no account yet, so the invitation is read and judged without one.
  env.account = nullptr;
  auto parse = parse_invite_text(env, std::move(text));
  auto parsed = co_await std::move(parse);
  if (!parsed) co_return fail(std::move(parsed).error());
  if (auto problem = invite_status(nullptr, *parsed).problem) co_return fail(from_code(*problem));
  transport::Transport& invite_transport = *parsed->transport;
  auto guard = account::account_guard(invite_transport);
  auto info = co_await std::move(guard);
  if (!info) co_return fail(std::move(info).error());

  std::vector<proto::ServerEndpoint> endpoints = invite_transport.endpoints();
  // Addresses the server announces are added to those from the invitation. Pin and mixed state are
  // worked out afterwards, since they depend on the full list.
  account::append_new_endpoints(endpoints, account::endpoints_from_info(info->public_url, info->urls, info->cert_sha256));
  const std::string pin = account::pin_of(endpoints);
  const bool mixed = account::is_mixed(endpoints);

  auto making = account::new_account_keys(*store, name, platform, env.pool);
  auto made = co_await std::move(making);
  if (!made) co_return fail(std::move(made).error());
  account::NewAccountKeys& keys = *made;
  proto::CreateAccountRequest body = account::account_request(keys, name, platform);
  body.invite_id = parsed->fetch.record.invite_id;
  body.invite_auth = parsed->keys.auth_b64();
  auto create = transport::create_account(invite_transport, body);
  auto token = co_await std::move(create);
  if (!token) co_return fail(std::move(token).error());

  proto::AccountCredentials credentials = account::new_credentials(keys, name, platform, token->token);
  for (const proto::ServerEndpoint& e : endpoints) credentials.servers.push_back(e.url);
  credentials.cert_sha256 = pin;
  // The detailed list is kept only for mixed endpoints; otherwise the server list with its single
  // pin describes them.
  if (mixed) credentials.endpoints = endpoints;
  // Stored before the follow-up requests, so the token just issued is kept even if those are
  // interrupted.
  if (auto stored = account::store_new_account(*store, credentials, keys.personal); !stored)
    co_return fail(SyncError::internal(stored.error().message));
  auto personal = account::account_after_setup(invite_transport, credentials.token, keys.user, keys.personal);
  co_await std::move(personal);

  std::shared_ptr<transport::Transport> own;
  // Mixed endpoints need the transport built from the list itself, as one pin could not describe
  // them all.
  if (mixed) {
    own = transport::Transport::from_endpoints(env.io, endpoints);
  } else {
    own = transport::Transport::create(env.io, credentials.servers, pin, {});
  }
  co_return account::NewAccount{std::move(credentials), std::move(own), std::move(keys.phrase)};
}

}  // namespace plumwick::sync::team_ops
