// The sync side of an account signed in to a server, as far as the account
// and device commands go: its credentials for the account views and the
// revocation of this device when the account is removed. Also the store
// through which the account code reaches the workspace, and the starter that
// opens the sync side of an account whose credentials are stored.
#pragma once

#include <memory>
#include <mutex>

#include "common/error.h"
#include "desktop/state/app_state.h"
#include "desktop/state/sync_side.h"
#include "engine/proto/credentials.h"
#include "engine/sync/account/account_store.h"

namespace plumwick::transport {
class Transport;
}
namespace plumwick::sync {
class SyncRunner;
class LiveState;
}

namespace plumwick::desktop {

class Runtime;

// The workspace's repository under its lock; fails once the account is
// closed or gone.
class WorkspaceStore final : public account::AccountStore {
 public:
  explicit WorkspaceStore(std::weak_ptr<AccountWorkspace> ws) : ws_(std::move(ws)) {}

 protected:
  Result<void> run_locked(const std::function<Result<void>(repo::Repo&)>& body) override;

 private:
  std::weak_ptr<AccountWorkspace> ws_;
};

class AccountSync final : public SyncSide {
 public:
  // `live`: the "realtime" setting, fixed for this side's lifetime.
  AccountSync(Runtime& runtime, std::shared_ptr<account::SyncAccount> account, bool live);
  ~AccountSync() override;

  // Starts the account's tasks: the scheduler (with its outbox watcher and,
  // when live, its live session) and the servers task.
  void start();
  // Ends the account's tasks at their next look, the account's requests
  // under way at once (they fail "request cancelled"), and closes the status
  // and team-event channels. Requests made afterwards (the revocation of
  // the device) run as usual.
  void stop() override;
  // The live side's plug points (account_live.cpp): nothing until the
  // account's live state is attached.
  bool doc_is_live(std::string_view doc_id) override;
  std::vector<PeerEntry> peers_of(std::string_view page_id) override;
  std::optional<json::Value> person_view(std::string_view user_id) override;
  void local_state(std::string_view page_id, std::optional<LocalSelection> selection, bool typing) override;
  // The account's live state: one attached here, else the one its live
  // session runs with (none before it started or after it ended).
  void attach_live(std::shared_ptr<sync::LiveState> live);
  std::shared_ptr<sync::LiveState> live() const;
  std::shared_ptr<account::SyncAccount> server_account() override { return account_; }
  std::optional<SyncCredentialsView> credentials() override;
  json::Value status() override;
  std::optional<StatusChannel::Receiver> subscribe_status() override;
  std::optional<TeamEventChannel::Receiver> subscribe_team_events() override;
  void sync_now() override;
  void open_pages_changed() override;
  // New content to upload: the scheduler runs a pass.
  void content_added() override;
  ContentWork attachment_work(const std::string& page_id) override;
  void live_changes_saved() override;
  // DELETE of this device on the server, waited for.
  Result<void> revoke_device() override;
  // The attachment's file, downloaded and checked when it is missing.
  Result<std::optional<std::filesystem::path>> download_attachment(const std::string& page_id,
                                                                   const std::string& att_id) override;
  // The page's checked versions on the server, waited for; call from a
  // thread that is not one of the runtime's asynchronous workers.
  Result<std::vector<ServerVersion>> fetch_history(const std::string& page_id) override;

  const std::shared_ptr<sync::SyncRunner>& sync_account() const { return sync_; }

 private:
  Runtime& runtime_;
  std::shared_ptr<account::SyncAccount> account_;
  std::shared_ptr<sync::SyncRunner> sync_;
  mutable std::mutex live_mu_;
  std::shared_ptr<sync::LiveState> live_;
};

// The account's sync side from these credentials and, when an account
// operation hands one over, its transport; started.
Result<std::shared_ptr<AccountSync>> open_account_sync(Runtime& runtime, AccountWorkspace& ws,
                                                       proto::AccountCredentials credentials,
                                                       std::shared_ptr<transport::Transport> transport = nullptr,
                                                       bool live = true);

// Reads the stored credentials of the workspace and opens its sync side;
// none when the account is not signed in.
SyncStarter stored_account_starter(Runtime& runtime);

}  // namespace plumwick::desktop
