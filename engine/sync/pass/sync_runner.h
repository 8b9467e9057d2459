// The shell's handle of one account's sync side, which runs its tasks: the
// account's `ServerAccount` (account/sync_account.h: who the account is on
// its server, credentials, transport, keys, workspace, team-event channel),
// its `SyncContext`, and whether its tasks were started. Opened once per
// account start; started once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "engine/proto/credentials.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_error.h"

namespace plumwick::account {
class AccountStore;
}
namespace plumwick::transport {
class Transport;
}

namespace plumwick::sync {

using transport::SyncError;
using transport::SyncResult;

class SyncRunner {
 public:
  // Checks the credentials' keys and builds the server account (with the
  // given transport, else one from the credentials' endpoints or servers),
  // then the context. A key that does not decode or check is an internal
  // error with its text. Starts nothing.
  static SyncResult<std::shared_ptr<SyncRunner>> open(boost::asio::any_io_executor executor,
                                                      std::shared_ptr<account::AccountStore> store,
                                                      proto::AccountCredentials credentials,
                                                      std::shared_ptr<transport::Transport> transport, bool live);
  // Over a server account opened already (the account commands' own).
  static std::shared_ptr<SyncRunner> open(std::shared_ptr<ServerAccount> account, bool live);
  // The context with its initial status: "idle", and the last successful
  // sync time of the key-value entry "sync2.last_sync_at".
  static std::shared_ptr<SyncContext> new_context(std::shared_ptr<ServerAccount> account, bool live);

  // Starts the scheduler (which starts the outbox watcher and, when the
  // live flag is set, the live session) and the servers task
  // (`account_servers_task`) once; later calls do nothing.
  void start(boost::asio::any_io_executor executor);
  bool started() const;
  // Ends every task at its next look and closes the status channel.
  void stop();

  const std::shared_ptr<ServerAccount>& account() const { return account_; }
  const std::shared_ptr<SyncContext>& context() const { return context_; }

 private:
  SyncRunner(std::shared_ptr<ServerAccount> account, std::shared_ptr<SyncContext> context)
      : account_(std::move(account)), context_(std::move(context)) {}
  std::shared_ptr<ServerAccount> account_;
  std::shared_ptr<SyncContext> context_;
  mutable std::mutex tasks_mu_;
  bool started_ = false;
};

}  // namespace plumwick::sync
