// The shared state of one signed-in account, as the account and device
// operations use it: the credentials under the account lock, the account's
// `Transport`, the user keys with this device's key, the workspace store,
// and the two capability fields. Held by reference count.
//
// Lock order: the account lock, then the repository's mutex; neither is
// held across a network wait or a blocking job.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/channels.h"
#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/crypto/account.h"
#include "engine/proto/credentials.h"
#include "engine/proto/server_info.h"
#include "engine/sync/account/account_store.h"

namespace plumwick::proto {
struct SyncEvent;
}
namespace plumwick::transport {
class Transport;
}

namespace plumwick::account {

class SyncAccount {
 public:
  // Checks the credentials' keys ("ARS must be 256 bits", "device seed does
  // not match its certificate"), builds the account's `Transport` from them
  // unless one is handed in, and installs the listener that writes a changed
  // server list back into the stored credentials.
  static Result<std::shared_ptr<SyncAccount>> open(boost::asio::any_io_executor executor,
                                                   std::shared_ptr<AccountStore> store,
                                                   proto::AccountCredentials credentials,
                                                   std::shared_ptr<transport::Transport> transport = nullptr);
  ~SyncAccount();
  SyncAccount(const SyncAccount&) = delete;
  SyncAccount& operator=(const SyncAccount&) = delete;

  // Copies taken under the account lock.
  proto::AccountCredentials credentials() const;
  std::string token() const;
  std::string device_id() const;
  std::string user_id() const;
  std::string personal_space_id() const;

  const std::shared_ptr<transport::Transport>& transport() const { return transport_; }
  AccountStore& store() const { return *store_; }
  // Derived once at open; the root secret and the signing keys never change.
  const crypto::UserKeys& user_keys() const { return keys_->user; }
  const crypto::SigningKey& device_key() const { return keys_->device; }

  // A new name and certificate of this device: set in the credentials, then
  // saved (account lock, then the repository's). A failed save is dropped:
  // memory keeps the new values, and the next save stores them.
  void rename_device(const std::string& name, const proto::DeviceCertDto& cert);
  // The server's list as the transport learnt it, written into the
  // credentials and saved; a failed save is returned (and logged).
  Result<void> save_server_list(const std::vector<std::string>& servers, const std::vector<std::string>& system_roots);

  // The team events of the account ({"t": …, …}): every receiver gets the
  // events sent after it subscribed; one more than 64 behind loses the
  // oldest. An event sent while nobody listens is dropped.
  Broadcast<json::Value>& team_events() const { return team_events_; }
  // Sends the event to the team-event channel's receivers (none: dropped).
  void emit_event(const proto::SyncEvent& event) const;

  std::optional<std::string> public_url() const;
  void set_public_url(std::optional<std::string> url);
  std::optional<proto::ServerView> server_view() const;
  void set_server_view(proto::ServerView view);

 private:
  SyncAccount(std::shared_ptr<AccountStore> store, proto::AccountCredentials credentials,
              std::unique_ptr<proto::OpenedKeys> keys);
  Result<void> save_locked();
  std::string copy_of(std::string proto::AccountCredentials::*member) const {
    std::lock_guard lock(mu_);
    return credentials_.*member;
  }

  std::shared_ptr<AccountStore> store_;
  mutable std::mutex mu_;  // the account lock
  proto::AccountCredentials credentials_;
  std::unique_ptr<proto::OpenedKeys> keys_;
  std::shared_ptr<transport::Transport> transport_;
  mutable std::mutex public_url_mu_;
  std::optional<std::string> public_url_;
  mutable std::mutex view_mu_;
  std::optional<proto::ServerView> server_view_;
  mutable Broadcast<json::Value> team_events_{64};
};

}  // namespace plumwick::account
