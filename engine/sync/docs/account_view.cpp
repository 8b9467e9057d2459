/*
 * Builds a DocsAccount from the context's account and keys, pairing the raw pointers and callbacks
 * it hands out with shared ownership of both objects.
 */
#include "engine/sync/docs/account_view.h"

#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"

namespace plumwick::sync::docs {

DocsAccount account_view(SyncContext& ctx) {
  AccountKeys& keys = account_keys(ctx);
  std::shared_ptr<AccountKeys> held;
  {
    std::lock_guard lock(ctx.keys_mu);
    held = ctx.keys;
  }
  const std::shared_ptr<account::SyncAccount>& account = ctx.account;
  DocsAccount a;
  a.store = &account->store();
  a.transport = account->transport().get();
  // Captures the shared pointer by value and asks the account at each call, so a token is not
  // fixed when the view is built.
  a.token = [account] { return account->token(); };
  a.user_id = account->user_id();
  const proto::AccountCredentials creds = account->credentials();
  a.identity = std::make_shared<crypto::SigningIdentity>(crypto::SigningIdentity{creds.device_cert, account->device_key()});
  // Aliasing pointer: it points at the cache but shares ownership with `held`, so the cache's
  // owner lives as long as this copy.
  a.keys = std::shared_ptr<KeyCache>(held, &keys.cache());
  ChangeChecks checks = keys.checks();
  a.signer = std::move(checks.signer);
  a.cert = [certs = std::move(checks.cert), own = creds.device_cert](std::string_view device)
      -> std::optional<crypto::DeviceCertDto> {
    // This device's own certificate is answered from the credentials; `certs` is asked only about
    // other devices.
    if (device == own.d) return own;
    return certs(device);
  };
  a.log = [](std::string_view line) { sync_log(line); };
  a.hold = std::make_shared<std::pair<std::shared_ptr<account::SyncAccount>, std::shared_ptr<AccountKeys>>>(account, held);
  return a;
}

}  // namespace plumwick::sync::docs
