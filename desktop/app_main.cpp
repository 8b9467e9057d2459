#include "desktop/app_main.h"

#include <csignal>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/base/logging.h"
#include "desktop/base/runtime.h"
#include "desktop/state/account_sync.h"
#include "desktop/base/version.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/cmd_app/background.h"
#include "desktop/crash.h"
#include "desktop/lib/commands.h"
#include "desktop/platform/secret_service.h"
#include "desktop/platform/single_instance.h"
#include "desktop/setup.h"
#include "desktop/cmd_files/attachment_scheme.h"
#include "desktop/shell/embedded_assets.h"
#include "desktop/shell/launcher_file.h"
#include "desktop/shell/loopback_shell.h"
#include "desktop/shell/webview_window.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"
#include "engine/app/env.h"
#include "engine/update/install_kind.h"
#include "engine/update/updater.h"

namespace plumwick::desktop {
namespace fs = std::filesystem;

namespace {

constexpr const char* kConsoleTarget = "plumwick_desktop_lib::console";

// Set by the handler when a shutdown signal reached a thread that does not
// block it (threads that libraries start before main, such as the web
// engine's, keep the signals open).
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void note_signal(int) { g_signalled.store(true); }

// SIGINT and SIGTERM end the process through the normal shutdown. They are
// blocked in the program's threads and taken here; one that lands in another
// thread only sets a flag this thread looks at, so no work runs in signal
// context.
class SignalWatcher {
 public:
  explicit SignalWatcher(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    thread_ = std::thread([this] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      timespec tick{0, 100'000'000};
      while (!stop_) {
        if (sigtimedwait(&set, nullptr, &tick) > 0 || g_signalled.exchange(false)) on_signal_();
      }
    });
  }
  ~SignalWatcher() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::function<void()> on_signal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void block_shutdown_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int report_window_failure(std::string_view error) {
  PW_LOG_ERROR(kConsoleTarget, "no se puede abrir la ventana: {}", error);
  std::fprintf(stderr, "Plumwick %s: cannot open the window: %.*s\n", kVersion, static_cast<int>(error.size()),
               error.data());
  std::fprintf(stderr, "Console commands without a window: --version, --check-update, --download-update, --update-now\n");
  return 1;
}

int run_desktop(const CommandLine& cl) {
  const auto started = std::chrono::steady_clock::now();
  block_shutdown_signals();

  // Workspaces, keys and logs live here: a folder others could read (or
  // one of another user) is closed or refused before anything is written.
  const fs::path data_dir = app::resolve_data_dir();
  if (auto private_dir = app::ensure_private_dir(data_dir); !private_dir) {
    std::fprintf(stderr, "Plumwick 1.0.12: %s\n", private_dir.error().message.c_str());
    return 101;
  }
  open_logging(data_dir);
  PW_LOG_INFO(kTarget, "Plumwick {} arrancando ({})", kVersion, "linux");
  install_crash_hook(data_dir / "crash.txt");

  // A second start hands its arguments to the running copy and ends.
  std::unique_ptr<platform::SingleInstance> instance;
  if (auto claim = platform::SingleInstance::claim(platform::instance_socket(data_dir), cl.args); !claim) {
    PW_LOG_WARN(kTarget, "sin instancia única: {}", claim.error().message);
  } else if (std::holds_alternative<platform::SingleInstance::HandedOver>(*claim)) {
    PW_LOG_INFO(kTarget, "ya hay una copia en marcha: recibe los argumentos");
    return 0;
  } else {
    instance = std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*claim));
  }

  auto env = app::AppEnv::open(data_dir);
  if (!env) {
    std::string message = "no se pudo abrir la carpeta de Plumwick: " + env.error().message;
    record_crash(message);
    return 101;
  }
  (*env)->purge_removed(app::unix_now_ms());
  first_account_step(**env);

  auto runtime = Runtime::build();
  if (!runtime) {
    record_crash(runtime.error().message);
    return 101;
  }

  // The update service tells the interface about each change of its state
  // once the state (and later the shell) exists.
  auto state_slot = std::make_shared<std::atomic<AppState*>>(nullptr);
  auto updater = update::Updater::create(data_dir, std::string(update::app_version()), update::detect_install_kind(),
                                         [state_slot] {
                                           if (AppState* st = state_slot->load())
                                             st->emit("update", json::Value());
                                         });
  AppStateOptions options;
  options.env = std::move(*env);
  // Accounts whose server credentials are stored start their sync side
  // when they open; the runtime lives as long as the state.
  options.start_sync = stored_account_starter(**runtime);
  options.runtime = std::move(*runtime);
  options.keys = platform::system_key_store();
  options.started = started;
  options.updater = updater;
  auto st = AppState::create(std::move(options));
  state_slot->store(st.get());

  for (const app::AccountEntry& entry : st->accounts_snapshot()) {
    if (auto ws = st->open_account(entry.id); !ws)
      PW_LOG_ERROR(kTarget, "cuenta {}: {}", entry.id, ws.error().message);
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  PW_LOG_INFO(kTarget, "cuentas abiertas a los {} ms", elapsed.count());

  LoopbackShellOptions shell_options;
  shell_options.port = cl.port.value_or(0);
  shell_options.port_file = data_dir / "shell-port.txt";
  shell_options.open_browser = !cl.serve;
  shell_options.launcher_dir = shell::launcher_base(data_dir);
  shell_options.assets = shell::embedded_asset_source([state = st.get()] {
    json::Object settings = state->settings_snapshot();
    const json::Value* theme = settings.find("theme");
    auto mode = theme ? theme->as_string() : std::nullopt;
    return mode ? std::string(*mode) : std::string();
  });
  shell_options.attachments = attachment_source(*st);
  auto loopback = LoopbackShell::start(std::move(shell_options));
  if (!loopback) {
    state_slot->store(nullptr);
    return report_window_failure(loopback.error().message);
  }
  // The native window shows the interface; without a display (or with
  // --serve) the interface is served for a browser as it is.
  std::unique_ptr<WebViewWindow> window;
  if (!cl.serve) {
    auto opened = WebViewWindow::open(**loopback, st->settings_snapshot(), data_dir);
    if (opened)
      window = std::move(*opened);
    else
      PW_LOG_INFO(kTarget, "sin ventana nativa: {}", opened.error().message);
  }
  ShellHost& shell = window ? static_cast<ShellHost&>(*window) : static_cast<ShellHost&>(**loopback);

  shell.set_invoke_handler(make_dispatcher(*st, build_command_table()));
  shell.set_close_handler([&st] { return handle_close_request(*st); });
  SignalWatcher signals([&st] { st->shutdown(); });
  if (instance) instance->set_handler([&st](std::vector<std::string> args) { on_second_instance(*st, args); });

  // The shell goes away before the state: everything that could still reach
  // it stops first.
  auto detach = [&] {
    instance.reset();
    st->stop_threads();
    st->runtime().shutdown();
    state_slot->store(nullptr);
    st->attach_shell(nullptr);
  };
  // Only --serve needs the address with its token (the user opens it by
  // hand), and a start probed by a test harness (PLUMWICK_STARTUP_PROBE),
  // which drives the window through it; otherwise standard output may end up
  // in the session's journal.
  const bool with_token = cl.serve || app::env_text("PLUMWICK_STARTUP_PROBE").has_value();
  const std::string shown =
      with_token ? (*loopback)->launch_url() : fmt::format("http://127.0.0.1:{}/", (*loopback)->port());
  std::printf("Plumwick listening on %s\n", shown.c_str());
  std::fflush(stdout);
  SetupOptions setup;
  setup.args = cl.args;
  if (auto ready = setup_app(*st, shell, setup); !ready) {
    record_crash("Failed to setup app: " + ready.error().message);
    detach();
    return 101;
  }
  int code = window ? window->run() : (*loopback)->run();
  // Whatever ended the loop, open documents are saved before the end.
  st->shutdown();
  detach();
  return code;
}

}  // namespace plumwick::desktop
