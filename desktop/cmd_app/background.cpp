// The first account, system notifications, the suggestion outbox and the
// tray.
#include "common/log.h"
#include "desktop/setup.h"
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"

namespace plumwick::desktop {

void first_account_step(app::AppEnv& env) {
  if (!env.snapshot().accounts.empty()) return;
  if (auto added = env.add_account("new", app::unix_now_ms()); !added)
    PW_LOG_ERROR("plumwick_desktop_lib", "primera cuenta: {}", added.error().message);
}

Result<void> start_system_notifications(AppState&) { return {}; }

Result<void> start_suggestion_outbox(AppState&) { return {}; }

void build_tray(AppState&) {}

}  // namespace plumwick::desktop
