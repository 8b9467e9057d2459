#include "engine/sync/pass/sync_runner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "engine/repo/repo.h"
#include "engine/store/kv.h"
#include "engine/store/outbox.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/unsynced_pages.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/pass/servers_task.h"

namespace plumwick::sync {

namespace sync_account_local {
namespace {
constexpr std::string_view kLastSync = "last_sync_at";

// The pages not brought up to date, each with its title as this device
// shows it.
std::vector<proto::UnsyncedPage> unsynced_for_status(repo::Repo& repo) {
  std::vector<proto::UnsyncedPage> out = unsynced_pages(repo);
  if (!repo.ensure_page_index()) return out;
  for (proto::UnsyncedPage& p : out)
    if (const store::PageRow* row = repo.page_index().row(p.doc)) p.title = row->title;
  return out;
}
}  // namespace
}  // namespace sync_account_local
using namespace sync_account_local;

SyncResult<std::shared_ptr<SyncAccount>> SyncAccount::open(boost::asio::any_io_executor executor,
                                                           std::shared_ptr<account::AccountStore> store,
                                                           proto::AccountCredentials credentials,
                                                           std::shared_ptr<transport::Transport> transport,
                                                           bool live) {
  auto opened = ServerAccount::open(std::move(executor), std::move(store), std::move(credentials), std::move(transport));
  if (!opened) return transport::fail(SyncError::internal(opened.error().message));
  return open(std::move(*opened), live);
}

std::shared_ptr<SyncAccount> SyncAccount::open(std::shared_ptr<ServerAccount> account, bool live) {
  auto context = new_context(account, live);
  return std::shared_ptr<SyncAccount>(new SyncAccount(std::move(account), std::move(context)));
}

std::shared_ptr<SyncContext> SyncAccount::new_context(std::shared_ptr<ServerAccount> account, bool live) {
  SyncStatus initial;
  std::optional<std::string> last;
  auto read = account->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    last = store::sync_kv_get(repo.db(), kLastSync);
    return {};
  });
  if (read && last) initial.last_sync_at = parse_last_sync(*last);
  return std::make_shared<SyncContext>(std::move(account), live, std::move(initial));
}

void SyncAccount::start(boost::asio::any_io_executor executor) {
  std::lock_guard lock(tasks_mu_);
  if (started_) return;
  started_ = true;
  boost::asio::co_spawn(executor, sync_loop(context_, kPollInterval), boost::asio::detached);
  boost::asio::co_spawn(executor, account_servers_task(context_), boost::asio::detached);
}

bool SyncAccount::started() const {
  std::lock_guard lock(tasks_mu_);
  return started_;
}

void SyncAccount::stop() { context_->halt(); }

std::int64_t count_outbox(ServerAccount& account) {
  std::int64_t n = 0;
  auto counted = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    n = store::outbox_count(repo.db());
    return {};
  });
  return counted ? n : 0;
}

std::vector<proto::RefusedPage> refused_pages(ServerAccount& account) {
  std::vector<proto::RefusedPage> out;
  (void)account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    const bool indexed = repo.ensure_page_index().has_value();
    for (store::RefusedDoc& d : store::refused_docs(repo.db())) {
      std::string code = d.reason.substr(0, d.reason.find(": "));
      proto::RefusedPage p{std::move(d.doc_id), std::move(d.space_id), {}, std::move(d.reason), std::move(code), d.rows};
      if (indexed)
        if (const store::PageRow* row = repo.page_index().row(p.page)) p.title = row->title;
      out.push_back(std::move(p));
    }
    return {};
  });
  return out;
}

void SyncAccount::set_status(SyncContext& ctx, std::string state, std::optional<std::string> code,
                             std::optional<std::string> text) {
  const std::int64_t pending = count_outbox(*ctx.account);
  std::vector<proto::UnsyncedPage> unsynced;
  (void)ctx.account->store().with_repo([&](repo::Repo& repo) -> Result<void> {
    unsynced = unsynced_for_status(repo);
    return {};
  });
  std::vector<proto::RefusedPage> refused = refused_pages(*ctx.account);
  const bool live = ctx.live_connected.load();
  ctx.status.update([&](SyncStatus& s) {
    s.state = std::move(state);
    s.error_code = std::move(code);
    s.error = std::move(text);
    s.pending = pending;
    s.unsynced = std::move(unsynced);
    s.refused = std::move(refused);
    s.live = live;
  });
}

void SyncAccount::mark_revoked(SyncContext& ctx) {
  ctx.stop.exchange(true);
  ctx.status.update([](SyncStatus& s) {
    s.state = "error";
    s.error_code = "device_revoked";
    s.error = "this device was revoked";
  });
}

std::string SyncAccount::personal_space_id(const ServerAccount& a) { return a.personal_space_id(); }
std::string SyncAccount::user_id(const ServerAccount& a) { return a.user_id(); }
std::string SyncAccount::token(const ServerAccount& a) { return a.token(); }
std::string SyncAccount::device_id(const ServerAccount& a) { return a.device_id(); }

void SyncAccount::emit_event(const ServerAccount& account, const proto::SyncEvent& event) {
  account.team_events().send(proto::to_value(event));
}

}  // namespace plumwick::sync
