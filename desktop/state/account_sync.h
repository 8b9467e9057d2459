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
class LiveState;
}

namespace plumwick::desktop {

class Runtime;

// The workspace's repository under its lock; fails once the account is
// closed or gone.
class WorkspaceStore final : public account::AccountStore {
 public:
  explicit WorkspaceStore(std::weak_ptr<AccountWorkspace> ws) : ws_(std::move(ws)) {}
  Result<void> with_repo(const std::function<Result<void>(repo::Repo&)>& body) override;

 private:
  std::weak_ptr<AccountWorkspace> ws_;
};

class AccountSync final : public SyncSide {
 public:
  AccountSync(Runtime& runtime, std::shared_ptr<account::SyncAccount> account);
  ~AccountSync() override;

  // The capability warm-up: up to 20 attempts to compute the server's
  // capabilities, 30 s apart, so that the command answers from memory.
  void start();
  // Ends the warm-up's wait; a request under way runs to its end.
  void stop() override;
  // The live side's plug points (account_live.cpp): nothing until the
  // account's live state is attached.
  bool doc_is_live(std::string_view doc_id) override;
  std::vector<PeerEntry> peers_of(std::string_view page_id) override;
  void local_state(std::string_view page_id, std::optional<LocalSelection> selection, bool typing) override;
  // The account's live state, once its live session runs; none detaches.
  void attach_live(std::shared_ptr<sync::LiveState> live);
  std::shared_ptr<sync::LiveState> live() const;
  std::shared_ptr<account::SyncAccount> server_account() override { return account_; }
  std::optional<SyncCredentialsView> credentials() override;
  // DELETE of this device on the server, waited for.
  Result<void> revoke_device() override;

 private:
  struct Warmup;
  Runtime& runtime_;
  std::shared_ptr<account::SyncAccount> account_;
  std::shared_ptr<Warmup> warmup_;
  mutable std::mutex live_mu_;
  std::shared_ptr<sync::LiveState> live_;
};

// The account's sync side from these credentials and, when an account
// operation hands one over, its transport.
Result<std::shared_ptr<AccountSync>> open_account_sync(Runtime& runtime, AccountWorkspace& ws,
                                                       proto::AccountCredentials credentials,
                                                       std::shared_ptr<transport::Transport> transport = nullptr);

// Reads the stored credentials of the workspace and opens its sync side;
// none when the account is not signed in.
SyncStarter stored_account_starter(Runtime& runtime);

}  // namespace plumwick::desktop
