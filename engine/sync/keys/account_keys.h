// The keys and certificates one account's sync side works with beside its
// credentials: the space and document key cache, the certificates of the
// devices whose changes it accepts, the signer lookup (own key for own
// user, the pinned key for others) and the write check of team spaces.
//
// The write check: the own user's writes pass in any space; another
// user's pass when the space's verified roster or a signed grant allows
// them (teams/grant_check.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/crypto/cert_cache.h"
#include "engine/crypto/trusted_keys.h"
#include "engine/sync/keys/change_checks.h"
#include "engine/sync/keys/key_cache.h"
#include "engine/sync/keys/roster_cache.h"

namespace plumwick::account {
class AccountStore;
class SyncAccount;
}  // namespace plumwick::account

namespace plumwick::sync {

// The key-value table of an account's workspace, each call under one hold
// of the repository lock.
class StoreKv final : public crypto::RepoKv {
 public:
  explicit StoreKv(account::AccountStore& store) : store_(store) {}
  std::optional<std::string> kv_get(std::string_view key) override;
  Result<void> kv_put(std::string_view key, std::string_view value) override;

 private:
  account::AccountStore& store_;
};

// Whether `author` may write document `doc` (of `kind`) in a team space.
using WriteCheck = std::function<bool(std::string_view space, std::string_view doc, std::string_view kind,
                                      std::string_view author)>;

class AccountKeys {
 public:
  // Loads the stored space and document keys of the account's workspace.
  static Result<std::shared_ptr<AccountKeys>> open(std::shared_ptr<account::SyncAccount> account);

  KeyCache& cache() { return cache_; }
  crypto::DeviceCertCache& certs() { return certs_; }
  // The rosters verified in this run, by space.
  team::RosterCache& rosters() { return rosters_; }
  const team::RosterCache& rosters() const { return rosters_; }
  const KeyCache& cache() const { return cache_; }
  account::AccountStore& store() const;
  const std::string& own_sign_pub() const { return team_.own_sign_pub; }
  const std::string& user_id() const { return team_.own_user_id; }
  // The checks of changes and snapshots with this account's keys.
  ChangeChecks checks();
  // `roster_seq`: the roster position the server took the change at.
  bool may_write(std::string_view space, std::string_view doc, std::string_view kind, std::string_view author,
                 std::optional<std::int64_t> roster_seq = std::nullopt) const;
  void set_write_check(WriteCheck check) { write_check_ = std::move(check); }

  explicit AccountKeys(std::shared_ptr<account::SyncAccount> account);

 private:
  std::shared_ptr<account::SyncAccount> account_;
  StoreKv kv_;
  crypto::TeamContext team_;
  KeyCache cache_;
  crypto::DeviceCertCache certs_;
  team::RosterCache rosters_;
  WriteCheck write_check_;
};

}  // namespace plumwick::sync

namespace plumwick::sync {

struct SyncContext;
// The account's keys of a sync context, opened from the key store at the
// first use (an empty cache when the store cannot be read).
AccountKeys& account_keys(SyncContext& ctx);

}  // namespace plumwick::sync
