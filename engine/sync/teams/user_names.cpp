#include "engine/sync/teams/user_names.h"

#include "engine/crypto/team_signatures.h"
#include "engine/proto/username_rule.h"
#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/teams/sync_kv.h"

namespace plumwick::sync::directory {

std::optional<std::string> uname_get(repo::Repo& repo, std::string_view user) {
  std::optional<std::string> name = store::kv_get(repo.db(), kv::sync_key("h2.uname.", user));
  if (name && proto::username_fault(*name)) return std::nullopt;
  return name;
}

void uname_put(account::AccountStore& store, const std::string& user, const proto::UserKeysResponse& keys) {
  std::optional<std::string> name;
  const auto valid = [](std::string_view n) { return !proto::username_fault(n); };
  if (keys.username && crypto::verify_username_claim(*keys.username, user, keys.sign_pub, valid))
    name = keys.username->name;
  const std::string key = kv::sync_key("h2.uname.", user);
  (void)store.with_repo([&](repo::Repo& repo) -> Result<void> {
    if (store::kv_get(repo.db(), key) == name) return {};
    return store::kv_set(repo.db(), key, name);
  });
}

}  // namespace plumwick::sync::directory
