// The first account, system notifications, the suggestion outbox, the tray
// and the process-wide services behind them.
#include "desktop/cmd_app/background.h"

#include "common/log.h"
#include "desktop/base/runtime.h"
#include "desktop/base/version.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/link/suite_link.h"
#include "desktop/notify/notices.h"
#include "desktop/shell/shell_host.h"
#include "desktop/shell/webview_window.h"
#include "desktop/shell/window_geometry.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"
#include "engine/app/env.h"
#include "engine/legacy/legacy_import.h"
#include "engine/update/build_info.h"

namespace plumwick::desktop {

AppServices& app_services() {
  // Never destroyed: the outbox thread may still be waiting on the network
  // when the process ends.
  static AppServices* services = new AppServices();
  return *services;
}

// The map lookup inserts an empty pointer for a new folder and the box is filled in under the same
// lock, so two threads asking at once get one box. Without a client from set_http the curl client
// is used, and without an endpoint the default one.
std::shared_ptr<suggest::SuggestBox> AppServices::suggest_box(AppState& st) {
  std::lock_guard g(mu_);
  auto& box = boxes_[st.env().data_dir()];
  if (!box) {
    box = std::make_shared<suggest::SuggestBox>(
        suggest::Options{st.env().data_dir(), std::string(update::app_version()),
                         http_ ? http_ : update::curl_http_client(), endpoint_.value_or(suggest::endpoint())});
  }
  return box;
}

tray::TrayHost& AppServices::tray() {
  std::lock_guard g(mu_);
  // Made on first use and then kept, so whether the toolkit had started is judged only at that
  // first call.
  if (!tray_) tray_ = tray::session_tray(WebViewWindow::toolkit_started());
  // The reference is used after the lock is released, so set_tray, which destroys the previous
  // host, must not run while a caller still works with it.
  return *tray_;
}

notify::Notifier& AppServices::notifier() {
  std::lock_guard g(mu_);
  if (!notifier_) notifier_ = notify::system_notifier();
  return *notifier_;
}

void AppServices::set_http(std::shared_ptr<update::HttpClient> http, std::optional<std::string> endpoint) {
  std::lock_guard g(mu_);
  http_ = std::move(http);
  endpoint_ = std::move(endpoint);
  // Existing boxes were built with the previous client and endpoint; dropping them makes the next
  // suggest_box call build one with the new values. A caller still holding an old box keeps it
  // alive.
  boxes_.clear();
}

void AppServices::set_tray(std::unique_ptr<tray::TrayHost> host) {
  std::lock_guard g(mu_);
  tray_ = std::move(host);
}

void AppServices::set_notifier(std::unique_ptr<notify::Notifier> notifier) {
  std::lock_guard g(mu_);
  notifier_ = std::move(notifier);
}

void first_account_step(app::AppEnv& env) { legacy::first_account_step(env); }

Result<void> start_system_notifications(AppState& st) {
  return st.start_thread("plumwick-avisos", [&st] {
    // The wait comes first, so the first sweep runs about 30 seconds after the start, and shutdown
    // ends the loop.
    while (st.sleep_unless_shutdown(std::chrono::seconds(30))) {
      // Read again on every round, so a changed language setting applies without a restart.
      const auto texts = notify::notice_texts(notify::notice_language(st.setting_str("language"), app::env_text("LANG")));
      const std::int64_t now = app::unix_now_ms();
      std::vector<notify::WithRepo> accounts;
      for (const AccountPtr& ws : st.workspaces()) {
        // Capturing the pointer by value keeps the account alive until the sweep is done with it.
        accounts.push_back([ws](const std::function<void(repo::Repo&)>& body) {
          log::warn_if_failed("plumwick_desktop_lib::notify", "avisos", ws->with_repo(body));
        });
      }
      for (const notify::Notice& n : notify::sweep(accounts, texts, now)) {
        log::warn_if_failed("plumwick_desktop_lib::notify", "aviso no mostrado",
                            app_services().notifier().show(n.title, n.body));
      }
    }
  });
}

Result<void> start_suggestion_outbox(AppState& st) {
  app_services().suggest_box(st)->start_outbox_thread();
  return {};
}

namespace {

tray::TrayActions tray_actions(AppState& st) {
  // Each action looks the shell up when it runs, as there may be none. They hold a reference to
  // the state, which must outlive the tray.
  return tray::TrayActions{
      [&st] { return st.shell() != nullptr; },
      [&st] {
        if (ShellHost* shell = st.shell()) {
          shell->show_window();
          shell->raise_window();
        }
      },
      [&st](std::string_view event, const json::Value& payload) { st.emit(event, payload); },
      [&st] { st.shutdown(); }};
}

}  // namespace

void build_tray(AppState& st) {
  const std::string code = tray::language_code(st.setting_str("language"), app::env_text("LANG"));
  tray::install_tray(app_services().tray(), code, tray_actions(st));
}

bool handle_close_request(AppState& st) {
  // The setting is tested first: with it off, the tray is not even created here.
  if (st.setting_bool("closeToTray", false) && app_services().tray().exists("plumwick")) {
    if (ShellHost* shell = st.shell()) {
      // The geometry is saved while the window is still shown, before it is hidden.
      save_window_state(st.env(), *shell);
      shell->hide_window();
    }
    return true;
  }
  st.shutdown();
  return true;
}

// The arguments are copied into the task because the caller's vector may be gone when it runs;
// they are handled even when there is no window.
void on_second_instance(AppState& st, const std::vector<std::string>& args) {
  if (ShellHost* shell = st.shell()) {
    shell->show_window();
    shell->raise_window();
  }
  // Serving a handed-over request takes repository locks and files: never on
  // the window's thread.
  st.runtime().spawn_blocking([&st, args] { suite_link()->handle_command_line(st, args); });
}

}  // namespace plumwick::desktop
