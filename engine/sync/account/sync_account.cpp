/*
 * Holds one account's credentials in memory and writes them to the workspace store when the device
 * name or the server list changes. open() checks the keys, attaches a transport and connects the
 * two, so that a server list learnt by the transport flows back through save_server_list().
 * Changes to the credentials are made and saved under the account lock, while the public URL and
 * the server view have a mutex each and are kept in memory only.
 */
#include "engine/sync/account/sync_account.h"

#include <algorithm>

#include "common/log.h"
#include "engine/proto/status.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/transports.h"

namespace plumwick::account {

SyncAccount::SyncAccount(std::shared_ptr<AccountStore> store, proto::AccountCredentials credentials,
                         std::unique_ptr<proto::OpenedKeys> keys)
    : store_(std::move(store)), credentials_(std::move(credentials)), keys_(std::move(keys)) {}

SyncAccount::~SyncAccount() {
  wipe(credentials_.token);
  wipe(credentials_.ars);
  wipe(credentials_.device_seed);
}

Result<std::shared_ptr<SyncAccount>> SyncAccount::open(boost::asio::any_io_executor executor,
                                                        std::shared_ptr<AccountStore> store,
                                                        proto::AccountCredentials credentials,
                                                        std::shared_ptr<transport::Transport> transport) {
  auto keys = proto::check_credentials(credentials);
  if (!keys) return err("credenciales: " + keys.error().display());
  // Must come before the credentials are moved into the account below, since the transport is
  // built from them.
  if (!transport) transport = transport_for(std::move(executor), credentials);
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  std::shared_ptr<SyncAccount> account(
      new SyncAccount(std::move(store), std::move(credentials), std::make_unique<proto::OpenedKeys>(std::move(*keys))));
  account->transport_ = std::move(transport);
  // The listener holds the account weakly: the transport lives inside it.
  std::weak_ptr<SyncAccount> weak = account;
  account->transport_->set_servers_listener(
      [weak](const std::vector<std::string>& servers, const std::vector<std::string>& system_roots) -> Result<void> {
        auto self = weak.lock();
        // The account is already gone and there is nothing left to save, so this counts as
        // success.
        if (!self) return {};
        return self->save_server_list(servers, system_roots);
      });
  account->transport_->set_store_failure_sink([](const Error& e) {
    PW_LOG_WARN(kLogTarget, "the learnt server list was not stored: {}", e.message);
  });
  return account;
}

// A snapshot of everything, secrets included; later changes to the account do not show in it.
proto::AccountCredentials SyncAccount::credentials() const {
  std::lock_guard lock(mu_);
  return credentials_;
}
std::string SyncAccount::token() const { return copy_of(&proto::AccountCredentials::token); }
std::string SyncAccount::device_id() const { return copy_of(&proto::AccountCredentials::device_id); }
std::string SyncAccount::user_id() const { return copy_of(&proto::AccountCredentials::user_id); }
std::string SyncAccount::personal_space_id() const { return copy_of(&proto::AccountCredentials::personal_space_id); }

void SyncAccount::emit_event(const proto::SyncEvent& event) const { team_events_.send(proto::to_value(event)); }

// The caller holds mu_; with_repo takes the repository's mutex inside it, which is the required
// lock order. The whole of the credentials is written, so a save also makes up for an earlier one
// that failed.
Result<void> SyncAccount::save_locked() {
  return store_->with_repo([&](repo::Repo& repo) { return save_credentials(repo, credentials_); });
}

void SyncAccount::rename_device(const std::string& name, const proto::DeviceCertDto& cert) {
  // Name and certificate change under one lock, so no reader can copy the new name with the old
  // certificate.
  std::lock_guard lock(mu_);
  credentials_.device_name = name;
  credentials_.device_cert = cert;
  // Memory keeps the new values; the next save stores them.
  if (auto saved = save_locked(); !saved) PW_LOG_WARN(kLogTarget, "the new device name was not stored: {}", saved.error().message);
}

Result<void> SyncAccount::save_server_list(const std::vector<std::string>& servers,
                                           const std::vector<std::string>& system_roots) {
  std::lock_guard lock(mu_);
  credentials_.servers = servers;
  // Endpoints appear once some server relies on system roots, and from then on they are rebuilt at
  // each change, even when system_roots is empty again; otherwise a stale list would remain beside
  // the new servers.
  if (!system_roots.empty() || credentials_.endpoints) {
    std::vector<proto::ServerEndpoint> endpoints;
    for (const std::string& url : servers) {
      const bool roots = std::ranges::find(system_roots, url) != system_roots.end();
      std::optional<std::string> pin;
      // With servers {A, B}, system_roots {B} and a stored pin P, the result is A with P and B
      // without a pin.
      if (!roots && !credentials_.cert_sha256.empty()) pin = credentials_.cert_sha256;
      endpoints.push_back({url, std::move(pin)});
    }
    credentials_.endpoints = std::move(endpoints);
  }
  return save_locked();
}

// The separate mutex keeps readers from waiting while a save holds the account lock.
std::optional<std::string> SyncAccount::public_url() const {
  std::lock_guard lock(public_url_mu_);
  return public_url_;
}
void SyncAccount::set_public_url(std::optional<std::string> url) {
  std::lock_guard lock(public_url_mu_);
  public_url_ = std::move(url);
}
std::optional<proto::ServerView> SyncAccount::server_view() const {
  std::lock_guard lock(view_mu_);
  return server_view_;
}
void SyncAccount::set_server_view(proto::ServerView view) {
  std::lock_guard lock(view_mu_);
  server_view_ = std::move(view);
}

}  // namespace plumwick::account
