/*
 * Checks the name claim in a user's published keys against the user id and signing key, then
 * stores the outcome under the store's lock; a failed write is only logged and the verified name
 * still returned.
 */
#include "engine/sync/teams/user_names.h"

#include "common/log.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/username_rule.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::sync::directory {

std::optional<std::string> uname_put(account::AccountStore& store, const std::string& user,
                                     const proto::UserKeysResponse& keys) {
  std::optional<std::string> name;
  const auto valid = [](std::string_view n) { return !proto::username_fault(n); };
  if (keys.username && crypto::verify_username_claim(*keys.username, user, keys.sign_pub, valid))
    name = keys.username->name;
  // Runs without a verified name too: passing none is what removes an older entry.
  log::warn_if_failed(kSyncTarget, "user name not kept",
                      store.with_repo([&](repo::Repo& repo) { return plumwick::directory::uname_set(repo, user, name); }));
  return name;
}

}  // namespace plumwick::sync::directory
