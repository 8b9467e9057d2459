// The shell's handle of one account's sync side: the `ServerAccount` (who
// the account is on its server: credentials, transport, keys, workspace,
// team-event channel), the account's `SyncContext`, and whether its tasks
// were started. Opened once per account start; started once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "engine/proto/credentials.h"
#include "engine/proto/status.h"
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

class SyncAccount {
 public:
  // Checks the credentials' keys and builds the server account (with the
  // given transport, else one from the credentials' endpoints or servers),
  // then the context. A key that does not decode or check is an internal
  // error with its text. Starts nothing.
  static SyncResult<std::shared_ptr<SyncAccount>> open(boost::asio::any_io_executor executor,
                                                       std::shared_ptr<account::AccountStore> store,
                                                       proto::AccountCredentials credentials,
                                                       std::shared_ptr<transport::Transport> transport, bool live);
  // Over a server account opened already (the account commands' own).
  static std::shared_ptr<SyncAccount> open(std::shared_ptr<ServerAccount> account, bool live);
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

  // Publishes a new status: the state, code and text given, the outbox
  // count and the live flag; `lastSyncAt` stays.
  static void set_status(SyncContext& ctx, std::string state, std::optional<std::string> code = std::nullopt,
                         std::optional<std::string> text = std::nullopt);
  // The server revoked this device: the tasks end and the status says so.
  static void mark_revoked(SyncContext& ctx);

  static std::string personal_space_id(const ServerAccount& account);
  static std::string user_id(const ServerAccount& account);
  static std::string token(const ServerAccount& account);
  static std::string device_id(const ServerAccount& account);
  // Sends the event to the team-event channel's receivers (none: dropped).
  static void emit_event(const ServerAccount& account, const proto::SyncEvent& event);

 private:
  SyncAccount(std::shared_ptr<ServerAccount> account, std::shared_ptr<SyncContext> context)
      : account_(std::move(account)), context_(std::move(context)) {}
  std::shared_ptr<ServerAccount> account_;
  std::shared_ptr<SyncContext> context_;
  mutable std::mutex tasks_mu_;
  bool started_ = false;
};

// The outbox rows not rejected, under the repository's lock; 0 when they
// cannot be counted.
std::int64_t count_outbox(ServerAccount& account);
// The pages whose changes the server refused, as the status names them;
// empty when they cannot be read.
std::vector<proto::RefusedPage> refused_pages(ServerAccount& account);

}  // namespace plumwick::sync
