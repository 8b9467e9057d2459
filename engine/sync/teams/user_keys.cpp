/*
 * Asks the server for a user's published keys and passes the answer to remember_user, whose
 * result, empty or not, goes to the caller. A failed request is only logged and gives none, so
 * callers have no error to handle.
 */
#include "engine/sync/teams/user_keys.h"

#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/teams/remember_user.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team {

boost::asio::awaitable<std::optional<proto::UserKeysResponse>> fetch_user_keys(SyncContext& ctx, std::string user) {
  ServerAccount& account = *ctx.account;
  const std::string token = account.token();
  auto call = transport::get_user_keys(*account.transport(), token, user);
  auto keys = co_await std::move(call);
  if (!keys) {
    sync_log("keys of " + user + " not available: " + keys.error().message());
    co_return std::nullopt;
  }
  co_return directory::remember_user(ctx, user, *keys);
}

}  // namespace plumwick::sync::team
