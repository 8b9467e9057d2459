/*
 * Builds prefixed keys and passes single reads and writes to the repository through the account
 * store's with_repo.
 */
#include "engine/sync/keys/sync_kv.h"

#include "engine/crypto/trusted_keys.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"

namespace plumwick::sync::kv {

std::string sync_key(std::string_view family, std::string_view id) {
  std::string key(crypto::kSyncKvPrefix);
  key += family;
  key += id;
  return key;
}

std::optional<std::string> get(account::AccountStore& store, std::string_view key) {
  // with_repo wraps kv_get's optional in a result of its own; value_or folds a failure and a
  // missing key into the same nullopt.
  std::optional<std::string> out =
      store.with_repo([&](repo::Repo& repo) { return repo.kv_get(key); }).value_or(std::nullopt);
  return out;
}

Result<void> set(account::AccountStore& store, std::string_view key, const std::optional<std::string>& value) {
  return store.with_repo([&](repo::Repo& repo) { return repo.kv_set(key, value); });
}

}  // namespace plumwick::sync::kv
