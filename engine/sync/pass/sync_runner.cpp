/*
 * Ties an account to its background tasks. Opening builds a SyncContext whose status starts from
 * the stored last-sync time; start() then spawns the scheduler loop and the servers task, which
 * share that context, and stop() halts them through it.
 */
#include "engine/sync/pass/sync_runner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/kv.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/servers_task.h"

namespace plumwick::sync {

namespace {
// Must stay the same key that the scheduler writes after a successful pass, or the time is lost on
// reopening.
constexpr std::string_view kLastSync = "last_sync_at";
}  // namespace

SyncResult<std::shared_ptr<SyncRunner>> SyncRunner::open(boost::asio::any_io_executor executor,
                                                         std::shared_ptr<account::AccountStore> store,
                                                         proto::AccountCredentials credentials,
                                                         std::shared_ptr<transport::Transport> transport, bool live) {
  auto opened = ServerAccount::open(std::move(executor), std::move(store), std::move(credentials), std::move(transport));
  if (!opened) return transport::fail(SyncError::internal(opened.error().message));
  return open(std::move(*opened), live);
}

std::shared_ptr<SyncRunner> SyncRunner::open(std::shared_ptr<ServerAccount> account, bool live) {
  auto context = new_context(account, live);
  return std::shared_ptr<SyncRunner>(new SyncRunner(std::move(account), std::move(context)));
}

std::shared_ptr<SyncContext> SyncRunner::new_context(std::shared_ptr<ServerAccount> account, bool live) {
  SyncStatus initial;
  std::optional<std::string> last;
  auto read = account->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    last = repo::rows::sync_kv_get(repo, kLastSync);
    return {};
  });
  // A failed read or a missing value does not fail the opening; the status just keeps its default
  // time.
  if (read && last) initial.last_sync_at = parse_last_sync(*last);
  return std::make_shared<SyncContext>(std::move(account), live, std::move(initial));
}

void SyncRunner::start(boost::asio::any_io_executor executor) {
  // Test and set happen under one lock, so two concurrent calls cannot spawn the tasks twice.
  std::lock_guard lock(tasks_mu_);
  if (started_) return;
  started_ = true;
  // Both detached tasks hold their own reference to the context, so it outlives the runner if they
  // are still running.
  boost::asio::co_spawn(executor, sync_loop(context_, kPollInterval), boost::asio::detached);
  boost::asio::co_spawn(executor, account_servers_task(context_), boost::asio::detached);
}

bool SyncRunner::started() const {
  std::lock_guard lock(tasks_mu_);
  return started_;
}

// Only signals the halt and does not wait for the tasks to finish.
void SyncRunner::stop() { context_->halt(); }

}  // namespace plumwick::sync
