/*
 * Decides whether a user's published keys may be used: the self-signature is checked first, then
 * the own user is compared with the account's key, and anybody else goes through observe_user.
 * Certificates and the user name are stored only after observe_user accepts the signing key.
 */
#include "engine/sync/teams/remember_user.h"

#include "common/log.h"
#include "engine/crypto/account.h"
#include "engine/proto/status.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/user_names.h"

namespace plumwick::sync::directory {

std::optional<proto::UserKeysResponse> remember_user(SyncContext& ctx, const std::string& user,
                                                     const proto::UserKeysResponse& keys) {
  ServerAccount& account = *ctx.account;
  if (!crypto::account::verify_user_keys(crypto::UserKeysDto{user, keys.sign_pub, keys.box_pub, keys.self_sig})) {
    sync_log("keys of " + user + " do not verify: ignored");
    return std::nullopt;
  }
  const std::string me = account.user_id();
  if (user == me) {
    if (keys.sign_pub != account.user_keys().sign.public_b64()) return std::nullopt;
    return keys;
  }
  // This has to be read before observe_user, which can change what is pending. With key A pinned
  // and key B published, the first call finds B not yet pending and emits the event; the next call
  // finds B there and emits nothing, while the team notice is raised both times.
  const std::optional<std::string> pending_before = tofu::pending_get(account.store(), user);
  if (tofu::observe_user(account.store(), me, account.user_keys().sign.public_b64(), user, keys.sign_pub)) {
    (void)account_keys(ctx).certs().store_device_certs(user, keys.devices);
    uname_put(account.store(), user, keys);
    return keys;
  }
  if (pending_before != keys.sign_pub) {
    proto::SyncEvent e;
    e.kind = proto::SyncEvent::Kind::identity_changed;
    e.user = user;
    account.emit_event(e);
  }
  log::warn_if_failed(kSyncTarget, "team notice not raised",
                      account.store().with_repo([](repo::Repo& repo) { repo.notify_change(repo::RepoChange::team()); }));
  return std::nullopt;
}

}  // namespace plumwick::sync::directory
