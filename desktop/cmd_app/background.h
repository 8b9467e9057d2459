// What the set-up step starts besides its own threads: the first account,
// the system notifications, the suggestion-box outbox and the tray, each
// through the process-wide services of `app_services()`.
#pragma once

#include "common/error.h"

namespace plumwick::app {
class AppEnv;
}

namespace plumwick::desktop {

class AppState;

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
