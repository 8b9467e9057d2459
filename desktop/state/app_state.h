// The one shared state of the desktop process, and each open account's
// workspace.
//
// `AppState` is built at start-up before the shell exists and lives until the
// process ends. Commands, the set-up step and the background threads reach
// everything through it: the background runtime, the application environment
// (data folder and settings file), the update service, the account map, the
// change-notice channel, the accounts blocked by their local key, and the
// shutting-down flag.
//
// An `AccountWorkspace` is one open account: its id, its folder, its
// repository behind one blocking lock, and its sync side (once started)
// behind a small lock of its own. Hold the repository lock for one
// repository call (or one command's repository work) and never wait for
// other work while holding it; take the account map's lock (inside
// `AppState::account`) before the repository lock, never while holding it.
//
//   auto ws = PW_TRY(st.account(args.text("account")));
//   auto repo = PW_TRY(ws->repo());        // locks until `repo` goes away
//   repo->open_page(id);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "desktop/base/wait_clock.h"
#include "desktop/state/change_notices.h"
#include "desktop/state/sync_side.h"
#include "engine/app/app_file.h"
#include "engine/repo/hooks.h"

namespace plumwick::repo {
class Repo;
}
namespace plumwick::app {
class AppEnv;
class KeyStore;
}  // namespace plumwick::app
namespace plumwick::update {
class Updater;
}

namespace plumwick::desktop {

class Runtime;
class ShellHost;
namespace pickers {
class PickedPaths;
}

// The repository, locked for as long as the guard lives.
class RepoGuard {
 public:
  RepoGuard(std::unique_lock<std::mutex> lock, repo::Repo* repo) : lock_(std::move(lock)), repo_(repo) {}
  repo::Repo& operator*() const { return *repo_; }
  repo::Repo* operator->() const { return repo_; }
  repo::Repo& get() const { return *repo_; }

 private:
  std::unique_lock<std::mutex> lock_;
  repo::Repo* repo_;
};

class AccountWorkspace : public std::enable_shared_from_this<AccountWorkspace> {
 public:
  AccountWorkspace(std::string id, std::filesystem::path dir, std::unique_ptr<repo::Repo> repo);
  ~AccountWorkspace();
  AccountWorkspace(const AccountWorkspace&) = delete;
  AccountWorkspace& operator=(const AccountWorkspace&) = delete;

  const std::string id;
  const std::filesystem::path dir;

  // Waits for the repository's lock. Fails with "la cuenta ID está cerrada"
  // once the account was closed (removed while a command still held it).
  Result<RepoGuard> repo();
  // Runs `f(Repo&)` under the lock; its result, or the closed error.
  template <class F>
  auto with_repo(F&& f) -> Result<std::invoke_result_t<F&, repo::Repo&>>;

  std::shared_ptr<SyncSide> sync() const;
  // Replaces the sync side (the old one is returned, not stopped).
  std::shared_ptr<SyncSide> set_sync(std::shared_ptr<SyncSide> side);

  // Stops the sync side, flushes every open document and closes the
  // repository; later `repo()` calls fail. The flush error, if any, is
  // returned after the repository was closed anyway.
  Result<void> close();
  bool closed() const;

 private:
  mutable std::mutex repo_mu_;
  std::unique_ptr<repo::Repo> repo_;
  mutable std::mutex sync_mu_;
  std::shared_ptr<SyncSide> sync_;
};

// The name the page frame uses for the same entry.
using AccountHandle = AccountWorkspace;
using AccountPtr = std::shared_ptr<AccountWorkspace>;

// Reads an account's sync credentials and starts its sync side; none when
// the account is not signed in. Runs with no lock held.
using SyncStarter = std::function<Result<std::shared_ptr<SyncSide>>(AccountWorkspace& ws, bool realtime)>;

struct AppStateOptions {
  std::unique_ptr<app::AppEnv> env;
  std::unique_ptr<Runtime> runtime;
  // The system keyring (or a fake in tests).
  std::shared_ptr<app::KeyStore> keys;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::shared_ptr<update::Updater> updater;  // may be empty
  SyncStarter start_sync;                    // empty: no account is signed in
  // Clocks and log sink of every repository (empty: the system's).
  repo::RepoHooks repo_hooks;
  // The clock of the background threads' delays and deadlines (empty: the
  // system's steady clock).
  std::shared_ptr<WaitClock> clock;
};

// Marks of accounts that could not be opened for want of their local key.
inline constexpr std::string_view kKeyUnavailable = "unavailable";  // the keyring does not answer
inline constexpr std::string_view kKeyMissing = "missing";          // the key is gone

class AppState {
 public:
  static std::shared_ptr<AppState> create(AppStateOptions options);
  // Stops and joins the background threads (see `stop_threads`).
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Runtime& runtime() const { return *runtime_; }
  app::AppEnv& env() const { return *env_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  const std::shared_ptr<update::Updater>& updater() const { return updater_; }
  // The clock every background delay and deadline is read on.
  const std::shared_ptr<WaitClock>& clock() const { return clock_; }
  std::string_view os() const { return "linux"; }
  app::KeyStore& keys() const { return *keys_; }
  // The paths the user chose in file dialogs (desktop/pickers/picked_paths.h).
  pickers::PickedPaths& picked_paths() const { return *picked_; }

  // ---- Accounts ----
  // The open account with exactly this id, or "unknown account ID".
  Result<AccountPtr> account(std::string_view id) const;
  // Every open account (a copy of the map's references).
  std::vector<AccountPtr> workspaces() const;
  // Opens the account's workspace and starts its sync side. Opening an open
  // account changes nothing and returns it; opens of one id are serialised.
  Result<AccountPtr> open_account(const std::string& id);
  // Takes the account out of the map, stops its sync side, flushes and
  // closes its repository. An account that is not open is no error.
  Result<void> close_account(const std::string& id);
  // Accounts blocked by their local key: id -> "unavailable" or "missing".
  std::map<std::string, std::string> account_states() const;
  void forget_account_state(const std::string& id);
  // (Re)starts the account's sync side when it has credentials.
  Result<void> start_account_sync(AccountWorkspace& ws);

  // ---- Settings ----
  std::vector<app::AccountEntry> accounts_snapshot() const;
  json::Object settings_snapshot() const;
  std::optional<std::string> setting_str(std::string_view key) const;
  bool setting_bool(std::string_view key, bool fallback) const;

  // ---- Events to the interface ----
  const std::shared_ptr<ChangeNotices>& change_notices() const { return notices_; }
  // The shell events go to; events sent before it is attached are dropped.
  // Attaching after a shutdown asks the shell to exit at once.
  void attach_shell(ShellHost* shell);
  // The attached shell, or null. Valid until `attach_shell(nullptr)`, which
  // start-up calls only after the runtime and the threads have stopped.
  ShellHost* shell() const;
  void emit(std::string_view event, const json::Value& payload) const;

  // ---- Shutdown ----
  bool shutting_down() const { return shutting_down_.load(); }
  // Runs once, whoever asks: flushes every account's open documents, stops
  // every sync side and asks the shell to exit with 0.
  void shutdown();

  // ---- Background threads ----
  // Starts a named thread (names longer than 15 bytes are cut). A throw in
  // `body` is recorded as a crash and ends only that thread.
  Result<void> start_thread(std::string name, std::function<void()> body);
  // Runs `stop` when the threads are stopped, before they are joined (a
  // thread that waits on a channel is woken by its close).
  void on_stop_threads(std::function<void()> stop);
  // Sets the shutting-down flag, closes the change-notice channel and joins
  // every thread started here. Called by start-up at the end and by the
  // destructor.
  void stop_threads();
  // Sleeps up to `ms` on the state's clock, waking early when the state
  // shuts down; false then.
  bool sleep_unless_shutdown(std::chrono::milliseconds ms) const;
  // The same until the state's clock reaches `deadline`.
  bool sleep_until_unless_shutdown(std::chrono::steady_clock::time_point deadline) const;

  // The keyring watchdog's deadline.
  std::optional<std::chrono::steady_clock::time_point> keyring_deadline() const;
  // Stores `deadline`, returning the one before.
  std::optional<std::chrono::steady_clock::time_point> set_keyring_deadline(
      std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  explicit AppState(AppStateOptions options);
  std::shared_ptr<std::mutex> open_lock(const std::string& id);
  void mark_key_state(const std::string& id, const Error& error);

  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<app::AppEnv> env_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<update::Updater> updater_;
  std::shared_ptr<app::KeyStore> keys_;
  SyncStarter start_sync_;
  repo::RepoHooks repo_hooks_;
  std::shared_ptr<WaitClock> clock_;
  std::unique_ptr<pickers::PickedPaths> picked_;

  mutable std::mutex accounts_mu_;
  std::unordered_map<std::string, AccountPtr> accounts_;
  std::mutex open_mu_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> open_locks_;
  std::shared_ptr<ChangeNotices> notices_;
  mutable std::mutex states_mu_;
  std::map<std::string, std::string> account_states_;
  mutable std::mutex deadline_mu_;
  std::optional<std::chrono::steady_clock::time_point> keyring_deadline_;
  std::atomic<bool> shutting_down_{false};
  mutable std::mutex shell_mu_;
  ShellHost* shell_ = nullptr;
  bool exit_requested_ = false;  // the shutdown ended; the shell must exit

  mutable std::mutex threads_mu_;
  mutable std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> thread_stops_;
};

template <class F>
auto AccountWorkspace::with_repo(F&& f) -> Result<std::invoke_result_t<F&, repo::Repo&>> {
  auto guard = PW_TRY(repo());
  if constexpr (std::is_void_v<std::invoke_result_t<F&, repo::Repo&>>) {
    f(*guard);
    return {};
  } else {
    return f(*guard);
  }
}

}  // namespace plumwick::desktop
