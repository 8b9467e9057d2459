/*
 * Keeps an account's secrets in its workspace repository: credentials become text, are sealed
 * through the key store, and come back by the same path. The functions taking a Repo count on the
 * lock being held already. Those taking an AccountStore get it from with_repo, which ends in
 * run_locked, and do their work inside that one call.
 */
#include "engine/sync/account/account_store.h"

#include "engine/crypto/key_store.h"
#include "engine/crypto/space_keys.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/key_store.h"

namespace plumwick::account {

LockedRepo::LockedRepo(std::unique_ptr<repo::Repo> repo) : repo_(std::move(repo)) {}
LockedRepo::~LockedRepo() = default;

// The mutex is not recursive, so body must not call with_repo on the same store; inside it, use
// the functions that take a Repo.
Result<void> LockedRepo::run_locked(const std::function<Result<void>(repo::Repo&)>& body) {
  std::lock_guard lock(mu_);
  return body(*repo_);
}

namespace {

store::WorkspaceKeyStore key_table(repo::Repo& repo) { return repo::rows::key_table(repo); }

}  // namespace

// Zeroing has to come before clear, which sets the length to 0 and would leave nothing to
// overwrite.
void wipe(std::string& secret) {
  crypto::secure_zero(secret.data(), secret.size());
  secret.clear();
}

Result<std::optional<proto::AccountCredentials>> load_credentials(repo::Repo& repo) {
  store::WorkspaceKeyStore table = key_table(repo);
  auto opened = PW_TRY(crypto::key_store_load_me(table));
  // A missing row is an empty optional and not an error; refuse_configured relies on this to let a
  // new account through.
  if (!opened) return std::optional<proto::AccountCredentials>();
  auto credentials = proto::read<proto::AccountCredentials>(opened->str());
  // The reader's text names the member at fault, never its value.
  if (!credentials) return err("credenciales: " + credentials.error().message);
  return std::optional(std::move(*credentials));
}

Result<void> save_credentials(repo::Repo& repo, const proto::AccountCredentials& credentials) {
  std::string text = proto::to_text(credentials);
  crypto::SecretBytes sealed_input{std::string_view(text)};
  // The plain text goes before the store call, so a failing write does not leave it in this
  // string.
  wipe(text);
  store::WorkspaceKeyStore table = key_table(repo);
  return crypto::key_store_save_me(table, sealed_input);
}

Result<std::optional<proto::AccountCredentials>> load_credentials(AccountStore& store) {
  return store.with_repo([&](repo::Repo& repo) { return load_credentials(repo); });
}

Result<std::string> personal_space_id(AccountStore& store) {
  std::string id = PW_TRY(store.with_repo([&](repo::Repo& repo) { return repo.personal_space(); }));
  return id;
}

Result<void> store_new_account(AccountStore& store, const proto::AccountCredentials& credentials,
                               const crypto::SpaceKeys& personal) {
  return store.with_repo([&](repo::Repo& repo) -> Result<void> {
    store::WorkspaceKeyStore table = key_table(repo);
    std::vector<crypto::KeyRowInput> rows;
    rows.push_back({"space", credentials.personal_space_id, 0, crypto::SecretBytes(personal.sk().bytes())});
    PW_TRY(crypto::key_store_put(table, rows));
    // Saved after the key, so a failed key write leaves refuse_configured still finding no
    // account.
    PW_TRY(save_credentials(repo, credentials));
    PW_TRY(repo.rebind_personal_space(credentials.personal_space_id, credentials.user_id));
    return repo::upsert_space(repo, store::SpaceSyncRow::make(credentials.personal_space_id, "personal", "owner", 0));
  });
}

}  // namespace plumwick::account
