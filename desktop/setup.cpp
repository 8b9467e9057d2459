#include "desktop/setup.h"

#include <algorithm>
#include <mutex>

#include "common/log.h"
#include "desktop/events.h"
#include "desktop/forwarders.h"
#include "desktop/link/suite_link.h"
#include "desktop/save_loop.h"
#include "desktop/shell/shell_host.h"
#include "desktop/state/app_state.h"
#include "engine/update/updater.h"

namespace plumwick::desktop {

namespace {
constexpr const char* kTarget = "plumwick_desktop_lib";
using Clock = std::chrono::steady_clock;

void keyring_watchdog(AppState& st, std::chrono::milliseconds period) {
  while (true) {
    if (!st.sleep_unless_shutdown(period)) break;
    if (retry_keyring_accounts(st) == 0) break;
    auto deadline = st.keyring_deadline();
    if (!deadline || *deadline <= Clock::now()) {
      PW_LOG_WARN(kTarget, "llavero: sin respuesta tras 2 minutos; se espera a «Reintentar»");
      break;
    }
  }
  st.set_keyring_deadline(std::nullopt);
}

void start_daily_update_check(AppState& st) {
  if (!st.updater()) return;
  auto started = st.start_thread("plumwick-update", [&st] {
    update::DailyCheckHooks hooks;
    hooks.auto_updates = [&st] { return st.setting_bool("autoUpdates", true); };
    hooks.language = [&st] { return st.setting_str("language").value_or("en"); };
    hooks.wait = [&st](std::chrono::seconds s) { return st.sleep_unless_shutdown(s); };
    update::daily_check(*st.updater(), hooks);
  });
  if (!started) PW_LOG_WARN(kTarget, "comprobación diaria: {}", started.error().message);
}
}  // namespace

Result<void> setup_app(AppState& st, ShellHost& shell, const SetupOptions& options) {
  st.attach_shell(&shell);
  PW_TRY(start_events_thread(st));
  PW_TRY(start_save_loop(st));
  if (auto started = start_system_notifications(st); !started)
    return err("hilo de avisos del sistema: " + started.error().message);
  register_with_suite(st);
  PW_TRY(start_suggestion_outbox(st));
  for (const AccountPtr& ws : st.workspaces()) start_account_forwarders(st, ws->id, ws->sync());
  arm_keyring_watchdog(st, options);
  shell.show_window();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - st.started());
  PW_LOG_INFO(kTarget, "ventana creada a los {} ms", elapsed.count());
  build_tray(st);
  if (options.daily_update_check) start_daily_update_check(st);
  suite_link()->handle_command_line(st, options.args);
  return {};
}

void arm_keyring_watchdog(AppState& st, const SetupOptions& options) {
  if (st.account_states().empty()) return;
  const auto now = Clock::now();
  auto old = st.set_keyring_deadline(now + options.keyring_deadline);
  if (old && *old > now) return;  // the running watchdog takes the new deadline
  auto period = options.keyring_period;
  log::warn_if_failed(kTarget, "plumwick-llavero",
                      st.start_thread("plumwick-llavero", [&st, period] { keyring_watchdog(st, period); }));
}

std::size_t retry_keyring_accounts(AppState& st) {
  // The watchdog and the retry command may overlap; one retry at a time.
  static std::mutex retrying;
  std::lock_guard serial(retrying);
  std::size_t opened = 0;
  for (const auto& [id, state] : st.account_states()) {
    const auto listed = st.accounts_snapshot();
    const bool known = std::any_of(listed.begin(), listed.end(), [&](const app::AccountEntry& e) { return e.id == id; });
    if (!known) {
      st.forget_account_state(id);
      continue;
    }
    auto ws = st.open_account(id);
    if (!ws) {
      PW_LOG_INFO(kTarget, "cuenta {}: sigue sin llave ({})", id, ws.error().message);
      continue;
    }
    PW_LOG_INFO(kTarget, "cuenta {}: el llavero ya responde, abierta", id);
    start_account_forwarders(st, id, (*ws)->sync());
    ++opened;
  }
  const std::size_t left = st.account_states().size();
  if (opened > 0) st.emit("keyring", json::Object{{"opened", opened}, {"left", left}});
  return left;
}

}  // namespace plumwick::desktop
