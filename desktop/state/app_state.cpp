/*
 * Keeps the process's open accounts, background threads and shutdown in order. Opening an account
 * goes through a lock per id, opens the repository, hooks it to the change notices, starts the
 * sync side and only then publishes the workspace in the map; closing takes the same lock and
 * undoes this from the map inwards. Shutdown flushes and stops the accounts but leaves them in the
 * map, then asks the shell to exit. The threads are joined separately by stop_threads, which
 * shares the shutting-down flag with it. Small mutexes guard separate pieces of state, and slow
 * work such as closing or joining is done after releasing them.
 */
#include "desktop/state/app_state.h"

#include <pthread.h>

#include <exception>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/base/runtime.h"
#include "desktop/pickers/picked_paths.h"
#include "desktop/shell/shell_host.h"
#include "desktop/shell/window_geometry.h"
#include "engine/app/account_repo.h"
#include "engine/app/app_env.h"
#include "engine/app/local_key.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {

namespace {
constexpr const char* kTarget = "plumwick_desktop_lib";
constexpr const char* kPersonalSpaceName = "Personal";

// The account's live pages as its sync side knows them (none without one).
class WorkspaceLivePages final : public repo::LivePages {
 public:
  explicit WorkspaceLivePages(AccountWorkspace& ws) : ws_(ws) {}
  bool is_live(std::string_view doc_id) override {
    // Takes only the sync lock. Asking for ws_.repo() here would deadlock when the repository
    // calls in from under a RepoGuard. The local reference keeps the side alive even if set_sync
    // replaces it meanwhile.
    std::shared_ptr<SyncSide> side = ws_.sync();
    return side && side->doc_is_live(doc_id);
  }
  void changes_saved() override {
    if (std::shared_ptr<SyncSide> side = ws_.sync()) side->live_changes_saved();
  }

 private:
  AccountWorkspace& ws_;  // owns the repository that holds this
};
}  // namespace

// ---- AccountWorkspace ----

AccountWorkspace::AccountWorkspace(std::string id_, std::filesystem::path dir_, std::unique_ptr<repo::Repo> repo)
    : id(std::move(id_)), dir(std::move(dir_)), repo_(std::move(repo)) {
  // A null repository is accepted: the workspace then counts as closed from the start.
  if (repo_) repo_->set_live_pages(std::make_shared<WorkspaceLivePages>(*this));
}

// Defined here because the header only forward-declares repo::Repo, and the unique_ptr needs the
// complete type to delete it.
AccountWorkspace::~AccountWorkspace() = default;

Result<RepoGuard> AccountWorkspace::repo() {
  std::unique_lock lock(repo_mu_);
  if (!repo_) return err("la cuenta " + id + " está cerrada");
  repo::Repo* r = repo_.get();
  // The lock moves into the guard, so the mutex stays held after the return. Calling repo() again
  // on the same thread while a guard lives would deadlock.
  return RepoGuard(std::move(lock), r);
}

std::shared_ptr<SyncSide> AccountWorkspace::sync() const {
  std::lock_guard lock(sync_mu_);
  return sync_;
}

std::shared_ptr<SyncSide> AccountWorkspace::set_sync(std::shared_ptr<SyncSide> side) {
  std::lock_guard lock(sync_mu_);
  // The old side is handed out rather than dropped here, so neither its stop nor its destructor
  // runs under sync_mu_.
  return std::exchange(sync_, std::move(side));
}

Result<void> AccountWorkspace::close() {
  // Comes before repo_mu_ is taken, since the side's store needs that mutex to reach the
  // repository. Detaching the side first also means sync() no longer returns it while it stops.
  if (auto side = set_sync(nullptr)) side->stop();
  std::unique_ptr<repo::Repo> closing;
  Result<void> flushed;
  {
    std::lock_guard lock(repo_mu_);
    // A second close ends here and reports success; a flush error is returned only by the call
    // that closed the repository.
    if (!repo_) return {};
    flushed = repo_->flush_all_open_docs();
    repo_->set_change_hook(nullptr);
    closing = std::move(repo_);
  }
  // Destroyed after repo_mu_ is released, so a command waiting in repo() gets the closed error
  // without waiting for the teardown.
  closing.reset();
  return flushed;
}

bool AccountWorkspace::closed() const {
  std::lock_guard lock(repo_mu_);
  return repo_ == nullptr;
}

// ---- AppState ----

std::shared_ptr<AppState> AppState::create(AppStateOptions options) {
  return std::shared_ptr<AppState>(new AppState(std::move(options)));
}

AppState::AppState(AppStateOptions options)
    : runtime_(std::move(options.runtime)),
      env_(std::move(options.env)),
      started_(options.started),
      updater_(std::move(options.updater)),
      keys_(std::move(options.keys)),
      start_sync_(std::move(options.start_sync)),
      repo_hooks_(std::move(options.repo_hooks)),
      clock_(options.clock ? std::move(options.clock) : WaitClock::system()),
      notices_(std::make_shared<ChangeNotices>(clock_)) {
  // Checked before the next line dereferences env_, which is why picked_ is built in the body and
  // not in the initialiser list.
  if (!env_ || !runtime_ || !keys_) panic("AppState sin entorno, hilos o llavero");
  picked_ = std::make_unique<pickers::PickedPaths>(env_->data_dir(), clock_);
  if (!repo_hooks_.log) {
    repo_hooks_.log = [](std::string_view target, std::string_view message) {
      PW_LOG_WARN(target, "{}", message);
    };
  }
}

AppState::~AppState() {
  stop_threads();
  // Commands still running hold accounts; let them finish before the
  // repositories go away.
  runtime_->shutdown();
}

Result<AccountPtr> AppState::account(std::string_view id) const {
  std::lock_guard lock(accounts_mu_);
  auto it = accounts_.find(std::string(id));
  if (it == accounts_.end()) return err("unknown account " + std::string(id));
  return it->second;
}

std::vector<AccountPtr> AppState::workspaces() const {
  std::lock_guard lock(accounts_mu_);
  std::vector<AccountPtr> out;
  out.reserve(accounts_.size());
  for (const auto& [id, ws] : accounts_) out.push_back(ws);
  return out;
}

std::shared_ptr<std::mutex> AppState::open_lock(const std::string& id) {
  std::lock_guard lock(open_mu_);
  // Entries are never erased: an open and a close of one id must always meet on the same mutex,
  // even when the account is not in the map. open_mu_ covers just the lookup, so different
  // accounts can open side by side.
  auto& slot = open_locks_[id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void AppState::mark_key_state(const std::string& id, const Error& error) {
  // Other errors leave an earlier mark as it was. For example, kBadRef records "missing", while an
  // error with an unrelated code returns without touching the map.
  std::optional<std::string_view> mark;
  if (error.code == app::local_key::kNoAnswer) mark = kKeyUnavailable;
  if (error.code == app::local_key::kGone || error.code == app::local_key::kBadRef) mark = kKeyMissing;
  if (!mark) return;
  std::lock_guard lock(states_mu_);
  account_states_[id] = std::string(*mark);
}

Result<AccountPtr> AppState::open_account(const std::string& id) {
  auto serial = open_lock(id);
  std::lock_guard opening(*serial);
  // Looked up after the lock for this id is taken: of two simultaneous opens, the second waits,
  // then finds the first one's workspace here instead of opening the folder twice.
  if (auto open = account(id)) return *open;

  auto dir = PW_TRY(env_->account_dir(id));
  auto repo = app::open_account_repo(dir, kPersonalSpaceName, *keys_, repo_hooks_);
  if (!repo) {
    mark_key_state(id, repo.error());
    return std::unexpected(repo.error());
  }
  forget_account_state(id);

  // Weak, so a repository's hook does not keep the channel alive; once the channel is gone, a
  // change is simply not announced.
  std::weak_ptr<ChangeNotices> notices = notices_;
  (*repo)->set_change_hook([notices, id] {
    if (auto channel = notices.lock()) channel->send(id);
  });
  auto ws = std::make_shared<AccountWorkspace>(id, dir, std::move(*repo));
  if (auto started = start_account_sync(*ws); !started) {
    // The workspace is not in the map yet, so close_account could not find it; it is closed here.
    // A failing close is only logged, and the caller gets the sync error.
    log::warn_if_failed(kTarget, "cierre", ws->close());
    return std::unexpected(started.error());
  }
  std::lock_guard lock(accounts_mu_);
  // Published last, so account() does not hand out a workspace whose sync side is still being
  // started.
  accounts_[id] = ws;
  return ws;
}

Result<void> AppState::start_account_sync(AccountWorkspace& ws) {
  if (!start_sync_) return {};
  auto side = PW_TRY(start_sync_(ws, setting_bool("realtime", true)));
  // With no side returned, a side already installed stays and keeps running. Otherwise the new one
  // is installed before the old one is stopped.
  if (side) {
    if (auto old = ws.set_sync(std::move(side))) old->stop();
  }
  return {};
}

Result<void> AppState::close_account(const std::string& id) {
  auto serial = open_lock(id);
  std::lock_guard opening(*serial);
  AccountPtr ws;
  {
    std::lock_guard lock(accounts_mu_);
    auto it = accounts_.find(id);
    if (it == accounts_.end()) return {};
    // Moved out so that the map's lock is gone before close, which may wait for a command holding
    // the repository.
    ws = std::move(it->second);
    accounts_.erase(it);
  }
  return ws->close();
}

std::map<std::string, std::string> AppState::account_states() const {
  std::lock_guard lock(states_mu_);
  return account_states_;
}

void AppState::forget_account_state(const std::string& id) {
  std::lock_guard lock(states_mu_);
  account_states_.erase(id);
}

std::vector<app::AccountEntry> AppState::accounts_snapshot() const { return env_->snapshot().accounts; }

json::Object AppState::settings_snapshot() const { return env_->snapshot().settings; }

std::optional<std::string> AppState::setting_str(std::string_view key) const {
  return env_->snapshot().setting_text(key);
}

bool AppState::setting_bool(std::string_view key, bool fallback) const {
  return env_->snapshot().setting_bool(key, fallback);
}

void AppState::attach_shell(ShellHost* shell) {
  std::lock_guard lock(shell_mu_);
  shell_ = shell;
  // A shutdown that ended before the shell was attached still ends its loop.
  if (shell_ && exit_requested_) shell_->exit(0);
}

ShellHost* AppState::shell() const {
  std::lock_guard lock(shell_mu_);
  return shell_;
}

void AppState::emit(std::string_view event, const json::Value& payload) const {
  // Held during the shell's emit, so attach_shell(nullptr) waits for an event in progress. The
  // shell's emit must not call back into shell() or emit() on the same thread, as the mutex is not
  // recursive.
  std::lock_guard lock(shell_mu_);
  if (shell_) shell_->emit(event, payload);
}

void AppState::shutdown() {
  if (shutting_down_.exchange(true)) return;
  { std::lock_guard lock(threads_mu_); }  // a sleeper between its check and its wait
  wake_.notify_all();
  if (ShellHost* s = shell()) save_window_state(*env_, *s);
  for (const AccountPtr& ws : workspaces()) {
    // The guard lives only for this if statement, so the repository is unlocked again before the
    // side is stopped. A closed account is skipped.
    if (auto repo = ws->repo()) {
      if (auto flushed = (*repo)->flush_all_open_docs(); !flushed)
        PW_LOG_WARN(kTarget, "guardar al salir ({}): {}", ws->id, flushed.error().message);
    }
    if (auto side = ws->sync()) side->stop();
  }
  std::lock_guard lock(shell_mu_);
  exit_requested_ = true;
  if (shell_) shell_->exit(0);
}

Result<void> AppState::start_thread(std::string name, std::function<void()> body) {
  // Linux allows 16 bytes including the terminator and rejects longer names outright:
  // "keyring-watchdog" has 16 letters and is cut to "keyring-watchdo".
  if (name.size() > 15) name.resize(15);
  std::lock_guard lock(threads_mu_);
  // Tested under the mutex with which stop_threads sets it, so no thread can be added after the
  // list was taken for joining.
  if (stopping_) return err("la aplicación se está cerrando");
  try {
    threads_.emplace_back([name, body = std::move(body)] {
      if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
      // An exception leaving a thread's function would end the whole process.
      try {
        body();
      } catch (...) {
        record_panic(std::current_exception());
      }
    });
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  return {};
}

void AppState::stop_threads() {
  shutting_down_.store(true);
  notices_->close();
  std::vector<std::thread> joining;
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(threads_mu_);
    stopping_ = true;
    // Both lists are taken out so that stopping and joining run without threads_mu_, which a
    // finishing thread may still need to leave a sleep. A later call finds them empty.
    joining = std::move(threads_);
    stops = std::move(thread_stops_);
  }
  wake_.notify_all();
  for (auto& stop : stops) stop();
  // A thread cannot join itself, so when one of these threads makes the call it is detached
  // instead.
  for (auto& t : joining)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

void AppState::on_stop_threads(std::function<void()> stop) {
  std::unique_lock lock(threads_mu_);
  if (!stopping_) {
    thread_stops_.push_back(std::move(stop));
    return;
  }
  // Too late to register, so it runs at once, unlocked first because `stop` may call methods that
  // take this mutex.
  lock.unlock();
  stop();
}

bool AppState::sleep_unless_shutdown(std::chrono::milliseconds ms) const {
  return sleep_until_unless_shutdown(clock_->now() + ms);
}

bool AppState::sleep_until_unless_shutdown(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(threads_mu_);
  // The wait gives up threads_mu_ while sleeping. The flag is tested before and after, so a
  // shutdown already begun returns false without sleeping, and reaching the deadline returns true.
  clock_->wait_until(lock, wake_, deadline, [&] { return shutting_down_.load(); });
  return !shutting_down_.load();
}

std::optional<std::chrono::steady_clock::time_point> AppState::keyring_deadline() const {
  std::lock_guard lock(deadline_mu_);
  return keyring_deadline_;
}

std::optional<std::chrono::steady_clock::time_point> AppState::set_keyring_deadline(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(deadline_mu_);
  return std::exchange(keyring_deadline_, deadline);
}

}  // namespace plumwick::desktop
