/*
 * Opens the account's stored keys on first use, under keys_mu; when that fails, a newly made
 * AccountKeys is kept in their place and later calls get it.
 */
#include "engine/sync/keys/account_keys.h"

#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"

namespace plumwick::sync {

AccountKeys& account_keys(SyncContext& ctx) {
  std::lock_guard lock(ctx.keys_mu);
  if (!ctx.keys) {
    auto opened = AccountKeys::open(ctx.account);
    if (!opened) sync_log("stored keys not loaded: " + opened.error().message);
    ctx.keys = opened ? std::move(*opened) : std::make_shared<AccountKeys>(ctx.account);
  }
  return *ctx.keys;
}

}  // namespace plumwick::sync
