// The set-up step, run once when the shell is ready.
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
// The keyring watchdog (background/keyring_watchdog.h) retries, every 5 s
// for at most 120 s, the accounts whose local key the keyring did not hand
// out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"
#include "desktop/background/keyring_watchdog.h"

namespace plumwick::desktop {

class AppState;
class ShellHost;

struct SetupOptions {
  KeyringWatch keyring{};
  bool daily_update_check = true;
  // The process arguments, program path first.
  std::vector<std::string> args{};
};

// A failure is fatal for the process (exit 101).
Result<void> setup_app(AppState& st, ShellHost& shell, const SetupOptions& options = {});

}  // namespace plumwick::desktop
