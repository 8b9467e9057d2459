/*
 * Ties one account's key cache, device certificates and rosters to its store, and hands them out
 * as the callbacks that the checks of changes and snapshots run on. Stored keys are read into the
 * cache when the object is opened, the key epochs after them. A sync context opens its object at
 * the first call of `account_keys` and keeps it from then on.
 */
#include "engine/sync/keys/account_keys.h"

#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kv.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/key_epochs.h"
#include "engine/sync/keys/write_check.h"

namespace plumwick::sync {

std::optional<std::string> StoreKv::kv_get(std::string_view key) {
  // A failed repository access and a key that is not there both come out as no value.
  std::optional<std::string> out =
      store_.with_repo([&](repo::Repo& repo) { return repo.kv_get(key); }).value_or(std::nullopt);
  return out;
}

Result<void> StoreKv::kv_put(std::string_view key, std::string_view value) {
  return store_.with_repo([&](repo::Repo& repo) { return repo.kv_set(key, std::string(value)); });
}

// The members build on each other in declaration order: `kv_` needs `account_`, and `team_` keeps
// a pointer to `kv_`. The lambda in `certs_` captures `this`, so the object has to stay at its
// address; a copy would still point into the first one.
AccountKeys::AccountKeys(std::shared_ptr<account::SyncAccount> account)
    : account_(std::move(account)),
      kv_(account_->store()),
      team_{account_->user_id(), account_->user_keys().sign.public_b64(), &kv_},
      certs_(kv_, [this](std::string_view user) { return crypto::kv::trusted_key(team_, user); }) {}

Result<std::shared_ptr<AccountKeys>> AccountKeys::open(std::shared_ptr<account::SyncAccount> account) {
  auto keys = std::make_shared<AccountKeys>(std::move(account));
  std::vector<crypto::OpenedKeyRow> rows;
  PW_TRY(keys->account_->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    rows = PW_TRY(repo::load_local_keys(repo));
    return {};
  }));
  // The rows are copied out under the repository lock and put into the cache after it is released.
  // The epochs then take a second hold of the lock.
  keys->cache_.load(rows);
  PW_TRY(keys->account_->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    load_key_epochs(repo, keys->cache_);
    return {};
  }));
  return keys;
}

account::AccountStore& AccountKeys::store() const { return account_->store(); }

// The callbacks capture `this`, so the returned checks must not outlive this object.
ChangeChecks AccountKeys::checks() {
  auto retired_from = [this](std::string_view space, std::string_view doc,
                             std::int64_t kv) -> std::optional<std::int64_t> {
    const std::optional<std::int64_t> epoch = cache_.retired_in(space, doc, kv);
    if (!epoch) return std::nullopt;
    const std::optional<team::Roster> roster = rosters_.get(space);
    if (!roster) return std::nullopt;
    // An epoch the verified roster has not reached yet begins after its head.
    auto began = roster->epoch_from.find(*epoch);
    // With the roster head at 7 and no start recorded for the epoch, the answer is 8: a change
    // taken at position 7 does not count as retired, one at 8 does.
    return began != roster->epoch_from.end() ? began->second : roster->head + 1;
  };
  return ChangeChecks{[this](std::string_view user) { return crypto::kv::trusted_key(team_, user); },
                      [this](std::string_view device) { return certs_.get(device); }, cache_.doc_lookup(),
                      std::move(retired_from)};
}

bool AccountKeys::may_write(std::string_view space, std::string_view doc, std::string_view kind,
                            std::string_view author, std::optional<std::int64_t> roster_seq) const {
  if (author == team_.own_user_id) return true;
  // A check that was set replaces the roster check entirely, and it is not given `roster_seq`.
  if (write_check_) return write_check_(space, doc, kind, author);
  return team::may_write(*this, space, doc, kind, author, roster_seq);
}

AccountKeys& account_keys(SyncContext& ctx) {
  std::lock_guard lock(ctx.keys_mu);
  if (!ctx.keys) {
    auto opened = AccountKeys::open(ctx.account);
    if (!opened) sync_log("stored keys not loaded: " + opened.error().message);
    // `ctx.keys` is filled even when opening fails, so later calls use that object and do not try
    // the store again. The lock covers only the creation; the reference is used after it is
    // released.
    ctx.keys = opened ? std::move(*opened) : std::make_shared<AccountKeys>(ctx.account);
  }
  return *ctx.keys;
}

}  // namespace plumwick::sync

