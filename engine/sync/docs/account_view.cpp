#include "engine/sync/docs/account_view.h"

#include "engine/crypto/cert_cache.h"
#include "engine/crypto/trusted_keys.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"

namespace plumwick::sync::docs {

namespace {

// The key-value table through the account's store, one lock per call.
class StoreKv final : public crypto::RepoKv {
 public:
  explicit StoreKv(std::shared_ptr<account::SyncAccount> account) : account_(std::move(account)) {}
  std::optional<std::string> kv_get(std::string_view key) override {
    std::optional<std::string> out;
    (void)account_->store().with_repo([&](repo::Repo& r) -> Result<void> {
      out = r.kv_get(key);
      return {};
    });
    return out;
  }
  Result<void> kv_put(std::string_view key, std::string_view value) override {
    return account_->store().with_repo([&](repo::Repo& r) { return r.kv_set(key, std::string(value)); });
  }

 private:
  std::shared_ptr<account::SyncAccount> account_;
};

struct Trust {
  StoreKv kv;
  crypto::TeamContext team;
  crypto::DeviceCertCache certs;
  Trust(const std::shared_ptr<account::SyncAccount>& a)
      : kv(a),
        team{a->user_id(), a->user_keys().sign.public_b64(), &kv},
        certs(kv, [this](std::string_view user) { return crypto::kv::trusted_key(team, user); }) {}
};

}  // namespace

Result<DocsAccount> account_view(const std::shared_ptr<account::SyncAccount>& account,
                                 std::function<void(std::string_view)> log) {
  DocsAccount a;
  a.store = &account->store();
  a.transport = account->transport().get();
  a.token = [account] { return account->token(); };
  a.user_id = account->user_id();
  const proto::AccountCredentials creds = account->credentials();
  a.identity = std::make_shared<crypto::SigningIdentity>(crypto::SigningIdentity{creds.device_cert, account->device_key()});
  a.keys = PW_TRY(KeyBook::load(account->store()));
  auto trust = std::make_shared<Trust>(account);
  a.signer = [trust](std::string_view user) { return crypto::kv::trusted_key(trust->team, user); };
  a.cert = [trust, own = creds.device_cert](std::string_view device) -> std::optional<crypto::DeviceCertDto> {
    if (device == own.d) return own;
    return trust->certs.get(device);
  };
  a.log = std::move(log);
  a.hold = account;
  return a;
}

}  // namespace plumwick::sync::docs
