/*
 * Runs the start-up steps in a fixed order and stops at the first that returns an error. The
 * events thread, the save loop, the system notifications and the suggestion outbox can stop it
 * this way, all before the window is shown. A daily update check that cannot start its thread is
 * only logged. That thread keeps a reference to the AppState, which must therefore outlive it.
 */
#include "desktop/setup.h"

#include "common/log.h"
#include "desktop/background/events.h"
#include "desktop/background/forwarders.h"
#include "desktop/background/keyring_watchdog.h"
#include "desktop/background/save_loop.h"
#include "desktop/cmd_app/background.h"
#include "desktop/link/suite_link.h"
#include "desktop/pickers/staging.h"
#include "desktop/shell/shell_host.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/update/updater.h"

namespace plumwick::desktop {

namespace {
constexpr const char* kSetupLog = "plumwick_desktop_lib";
using Clock = std::chrono::steady_clock;

void start_daily_update_check(AppState& st) {
  if (!st.updater()) return;
  auto started = st.start_thread("plumwick-update", [&st] {
    // The hooks read the settings when daily_check calls them, so a changed language or update
    // switch needs no new thread.
    update::DailyCheckHooks hooks;
    hooks.auto_updates = [&st] { return st.setting_bool("autoUpdates", true); };
    hooks.language = [&st] { return st.setting_str("language").value_or("en"); };
    hooks.wait = [&st](std::chrono::seconds s) { return st.sleep_unless_shutdown(s); };
    update::daily_check(*st.updater(), hooks);
  });
  if (!started) PW_LOG_WARN(kSetupLog, "comprobación diaria: {}", started.error().message);
}
}  // namespace

Result<void> setup_app(AppState& st, ShellHost& shell, const SetupOptions& options) {
  st.attach_shell(&shell);
  // What a browser tab uploaded or exported before the last stop.
  pickers::Staging(st.env().data_dir()).clean();
  PW_TRY(start_events_thread(st));
  PW_TRY(start_save_loop(st));
  if (auto started = start_system_notifications(st); !started)
    return err("hilo de avisos del sistema: " + started.error().message);
  register_with_suite(st);
  PW_TRY(start_suggestion_outbox(st));
  for (const AccountPtr& ws : st.workspaces()) start_account_forwarders(st, ws->id, ws->sync());
  arm_keyring_watchdog(st, options.keyring);
  shell.show_window();
  // Counted from st.started(), so the figure includes the time spent before this function.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - st.started());
  PW_LOG_INFO(kSetupLog, "ventana creada a los {} ms", elapsed.count());
  build_tray(st);
  if (options.daily_update_check) start_daily_update_check(st);
  suite_link()->handle_command_line(st, options.args);
  return {};
}

}  // namespace plumwick::desktop
