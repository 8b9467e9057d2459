#include "engine/sync/teams/user_keys.h"

#include "engine/crypto/account.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/pass/context.h"
#include "engine/sync/pass/sync_account.h"
#include "engine/sync/pass/sync_log.h"
#include "engine/sync/spaces/account_keys.h"
#include "engine/sync/teams/tofu.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

boost::asio::awaitable<std::optional<proto::UserKeysResponse>> fetch_user_keys(SyncContext& ctx, std::string user) {
  ServerAccount& account = *ctx.account;
  const std::string token = SyncAccount::token(account);
  auto call = transport::get_user_keys(*account.transport(), token, user);
  auto keys = co_await std::move(call);
  if (!keys) {
    sync_log("keys of " + user + " not available: " + keys.error().message());
    co_return std::nullopt;
  }
  if (!crypto::account::verify_user_keys(crypto::UserKeysDto{user, keys->sign_pub, keys->box_pub, keys->self_sig})) {
    sync_log("keys of " + user + " do not verify: ignored");
    co_return std::nullopt;
  }
  if (user == SyncAccount::user_id(account)) {
    if (keys->sign_pub != account.user_keys().sign.public_b64()) co_return std::nullopt;
    co_return std::move(*keys);
  }
  if (tofu::observe(account.store(), user, keys->sign_pub) == tofu::Seen::changed) {
    sync_log("keys of " + user + " differ from the identity trusted for them: ignored");
    co_return std::nullopt;
  }
  (void)account_keys(ctx).certs().store_device_certs(user, keys->devices);
  co_return std::move(*keys);
}

}  // namespace plumwick::sync::team
