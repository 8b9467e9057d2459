/*
 * Carries the desktop's requests to one account's engine objects: the account with its credentials
 * and transport, and the sync runner with its context. Calls that only signal work notify a wake
 * on that context; those that need the server's answer spawn a coroutine on the runtime and block
 * the calling thread in wait_for_task. In the other direction, the account code reaches the
 * workspace's repository through a store that holds only a weak reference. The starter reads the
 * stored credentials under the repository lock, releases it, and only then opens and starts the
 * side.
 */
#include "desktop/state/account_sync.h"

#include <chrono>
#include <mutex>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "desktop/state/account_task.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/blobs/attachment_download.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/docs/account_view.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/teams/person_view.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::desktop {

Result<void> WorkspaceStore::run_locked(const std::function<Result<void>(repo::Repo&)>& body) {
  auto ws = ws_.lock();
  if (!ws) return err("la cuenta está cerrada");
  // Declared after `ws`, so the guard goes first on return: the mutex is unlocked before what may
  // be the last reference to the workspace that owns it is dropped.
  auto guard = PW_TRY(ws->repo());
  return body(*guard);
}

AccountSync::AccountSync(Runtime& runtime, std::shared_ptr<account::SyncAccount> account, bool live)
    : runtime_(runtime),
      account_(std::move(account)),
      sync_(sync::SyncRunner::open(account_, live)) {}

AccountSync::~AccountSync() { stop(); }

void AccountSync::start() { sync_->start(runtime_.io().get_executor()); }

// Runs again from the destructor after an explicit stop, so each step here has to bear being
// repeated.
void AccountSync::stop() {
  sync_->stop();
  // A request under way holds its task, and the task the account: one that
  // the server does not answer would keep them until the process ends.
  if (const auto& t = account_->transport()) t->cancel_requests();
  account_->team_events().close();
}

json::Value AccountSync::status() { return proto::to_value(sync_->context()->status.current()); }

std::optional<StatusChannel::Receiver> AccountSync::subscribe_status() {
  return sync_->context()->status.subscribe();
}

std::optional<TeamEventChannel::Receiver> AccountSync::subscribe_team_events() {
  return account_->team_events().subscribe();
}

void AccountSync::sync_now() { sync_->context()->wake.notify(); }

std::optional<json::Value> AccountSync::person_view(std::string_view user_id) {
  return proto::to_value(sync::kv::name_get(*sync_->context(), std::string(user_id)));
}

void AccountSync::open_pages_changed() { sync_->context()->open_pages_wake.notify(); }

void AccountSync::content_added() { sync_->context()->wake.notify(); }

SyncSide::ContentWork AccountSync::attachment_work(const std::string& page_id) {
  std::optional<sync::MacsWhileStored> macs = sync::macs_while_stored(*sync_->context(), page_id);
  // No value gives empty work, so the caller gets neither sinks nor a stored callback.
  if (!macs) return {};
  return {std::move(macs->sinks), std::move(macs->stored)};
}

void AccountSync::live_changes_saved() {
  const auto& ctx = sync_->context();
  if (ctx->live && ctx->live_connected.load()) ctx->live_push_wake.notify();
}

std::optional<SyncCredentialsView> AccountSync::credentials() {
  const proto::AccountCredentials c = account_->credentials();
  SyncCredentialsView view{c.user_id, c.device_name, c.servers, {}};
  // Credentials without endpoints give an empty list. value_or returns a vector by value, which
  // the loop keeps alive until it ends.
  for (const proto::ServerEndpoint& e : c.endpoints.value_or(std::vector<proto::ServerEndpoint>{}))
    view.endpoints.push_back({e.url, e.cert_sha256});
  return view;
}

Result<void> AccountSync::revoke_device() {
  // The lambda holds its own reference to the account, so the coroutine does not reach it through
  // `this`.
  auto done = wait_for_task(runtime_, [account = account_]() {
    return account::revoke_device_call(account, account->device_id());
  });
  // Two layers of failure: the outer one means the task itself broke and has only a text; the
  // inner one is the operation's own error, whose code is passed on so that callers can tell the
  // cases apart.
  if (!done) return err(done.error());
  if (!*done) return err_code(done->error().code(), done->error().message());
  return {};
}

Result<std::optional<std::filesystem::path>> AccountSync::download_attachment(const std::string& page_id,
                                                                              const std::string& att_id) {
  auto done = wait_for_task(runtime_, [ctx = sync_->context(), page_id, att_id]() {
    return sync::download_attachment_file(ctx, page_id, att_id);
  });
  if (!done) return err(done.error());
  if (!*done) return err_code(done->error().code(), done->error().message());
  return std::move(**done);
}

Result<std::vector<ServerVersion>> AccountSync::fetch_history(const std::string& page_id) {
  // Shared ownership lets the lambda carry the view along instead of pointing into this stack
  // frame.
  auto view = std::make_shared<sync::docs::DocsAccount>(sync::docs::account_view(*sync_->context()));
  auto done = wait_for_task(runtime_, [view, page_id]() { return sync::docs::server_history(*view, page_id); });
  if (!done) return err(done.error());
  if (!*done) return err_code(done->error().code(), done->error().message());
  std::vector<ServerVersion> out;
  for (sync::docs::HistoryVersion& v : **done)
    out.push_back({v.covers_seq, v.at, std::move(v.kind), std::move(v.device), std::move(v.user)});
  return out;
}

Result<std::shared_ptr<AccountSync>> open_account_sync(Runtime& runtime, AccountWorkspace& ws,
                                                       proto::AccountCredentials credentials,
                                                       std::shared_ptr<transport::Transport> transport,
                                                       bool live) {
  // weak_from_this needs a workspace owned by a shared_ptr; for any other the store would hold
  // nothing and each run_locked would fail. The reference is weak because the workspace itself
  // holds the side built here.
  auto store = std::make_shared<WorkspaceStore>(ws.weak_from_this());
  auto account = PW_TRY(account::SyncAccount::open(runtime.io().get_executor(), std::move(store), std::move(credentials), std::move(transport)));
  auto side = std::make_shared<AccountSync>(runtime, std::move(account), live);
  // Started only once the side is fully built; a failure to open the account returns earlier, with
  // no side to stop.
  side->start();
  return side;
}

SyncStarter stored_account_starter(Runtime& runtime) {
  return [&runtime](AccountWorkspace& ws, bool realtime) -> Result<std::shared_ptr<SyncSide>> {
    std::optional<proto::AccountCredentials> stored;
    {
      // This scope releases the repository before the side is opened. The account's store locks
      // the same non-recursive mutex, so opening it with the guard still held could deadlock.
      auto repo = PW_TRY(ws.repo());
      stored = PW_TRY(account::load_credentials(*repo));
    }
    // A null side is a success here: start_account_sync reads it as nothing to install.
    if (!stored) return std::shared_ptr<SyncSide>();
    return std::shared_ptr<SyncSide>(PW_TRY(open_account_sync(runtime, ws, std::move(*stored), nullptr, realtime)));
  };
}

}  // namespace plumwick::desktop
