// The set-up step, run once when the shell is ready, and the keyring
// watchdog.
//
// The set-up step attaches the shell to the state (events go out from then
// on), starts the threads "plumwick-events" (change notices to "ws"),
// "plumwick-tick" (the save loop) and "plumwick-avisos" (system
// notifications), registers with the suite link (manifest, staging clean-up,
// link server), starts the suggestion-box outbox and the "sync" and "team"
// forwarders of every signed-in account, arms the keyring watchdog, shows
// the main window, builds the tray, starts the daily update check and, last,
// hands the command line to the link.
//
// The keyring watchdog retries, every 5 s for at most 120 s, the accounts
// whose local key the keyring did not hand out; each retry that opens one
// emits "keyring" {opened, left}.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"

namespace plumwick::app {
class AppEnv;
}

namespace plumwick::desktop {

class AppState;
class ShellHost;

struct SetupOptions {
  std::chrono::milliseconds keyring_period{5000};
  std::chrono::milliseconds keyring_deadline{120'000};
  bool daily_update_check = true;
  // The process arguments, program path first.
  std::vector<std::string> args{};
};

// A failure is fatal for the process (exit 101).
Result<void> setup_app(AppState& st, ShellHost& shell, const SetupOptions& options = {});

void arm_keyring_watchdog(AppState& st, const SetupOptions& options = {});
// Retries every marked account once; returns how many are still marked.
std::size_t retry_keyring_accounts(AppState& st);

// Pieces other modules supply; each has a plain default until it lands
// (desktop/cmd_app/background.cpp).
// Makes sure there is an account: the one-time import of the previous
// generation, else a first local account. Never fails the start.
void first_account_step(app::AppEnv& env);
// Starts the thread "plumwick-avisos" (reminders and inbox notices).
Result<void> start_system_notifications(AppState& st);
// Starts the suggestion-box outbox thread.
Result<void> start_suggestion_outbox(AppState& st);
// Builds the tray icon and its menu.
void build_tray(AppState& st);

}  // namespace plumwick::desktop
