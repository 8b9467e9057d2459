/*
 * Both look-ups answer for the own user first and otherwise fall back to fetch_user_keys, with a
 * failed fetch turned into an empty result. The signing key has one more stop, the pin, which
 * answers before the network is asked. An empty result carries no reason, so callers can only
 * treat it as keys not available.
 */
#include "engine/sync/teams/public_keys.h"

#include "engine/crypto/primitives.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/user_keys.h"

namespace plumwick::sync::team {

boost::asio::awaitable<std::optional<std::string>> sign_key_of(SyncContext& ctx, std::string user) {
  ServerAccount& account = *ctx.account;
  if (user == account.user_id()) co_return account.user_keys().sign.public_b64();
  if (auto pin = tofu::pin_get(account.store(), user)) co_return pin;
  auto fetch = fetch_user_keys(ctx, user);
  std::optional<proto::UserKeysResponse> keys = co_await std::move(fetch);
  if (!keys) co_return std::nullopt;
  co_return std::move(keys->sign_pub);
}

boost::asio::awaitable<std::optional<crypto::Bytes>> box_key_of(SyncContext& ctx, std::string user) {
  ServerAccount& account = *ctx.account;
  if (user == account.user_id()) {
    const auto& own = account.user_keys().box.public_key;
    co_return crypto::Bytes(own.begin(), own.end());
  }
  auto fetch = fetch_user_keys(ctx, user);
  std::optional<proto::UserKeysResponse> keys = co_await std::move(fetch);
  if (!keys) co_return std::nullopt;
  // The fetch hands over text, so a box key that is not valid base64 ends as an empty result too.
  auto decoded = crypto::decode_b64_std(keys->box_pub);
  if (!decoded) co_return std::nullopt;
  co_return std::move(*decoded);
}

}  // namespace plumwick::sync::team
