#include "desktop/app_main.h"

#include <csignal>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/crash.h"
#include "desktop/logging.h"
#include "desktop/runtime.h"
#include "desktop/shell/embedded_assets.h"
#include "desktop/shell/loopback_shell.h"
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"

namespace plumwick::desktop {
namespace fs = std::filesystem;

namespace {

constexpr const char* kConsoleTarget = "plumwick_desktop_lib::console";

// SIGINT and SIGTERM end the process through the normal shutdown. They are
// blocked in every thread and taken here, so no handler runs in signal context.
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
        if (sigtimedwait(&set, nullptr, &tick) > 0) on_signal_();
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
  std::signal(SIGPIPE, SIG_IGN);
}

// The shutdown routine: runs once, whoever asks (quit, a signal, the window).
class Shutdown {
 public:
  explicit Shutdown(ShellHost& shell) : shell_(shell) {}
  void run() {
    std::call_once(once_, [this] {
      // Open documents are flushed and sync sides stopped here once accounts
      // are opened by the application state.
      shell_.exit(0);
    });
  }

 private:
  ShellHost& shell_;
  std::once_flag once_;
};

}  // namespace

int report_window_failure(std::string_view error) {
  PW_LOG_ERROR(kConsoleTarget, "no se puede abrir la ventana: {}", error);
  std::fprintf(stderr, "Plumwick 1.0.12: cannot open the window: %.*s\n", static_cast<int>(error.size()),
               error.data());
  std::fprintf(stderr, "Console commands without a window: --version, --check-update, --download-update, --update-now\n");
  return 1;
}

int run_desktop(const CommandLine& cl) {
  const auto started = std::chrono::steady_clock::now();
  block_shutdown_signals();

  const fs::path data_dir = app::resolve_data_dir();
  app::create_private_dirs(data_dir);  // a failure shows in the next steps
  open_logging(data_dir);
  PW_LOG_INFO(kTarget, "Plumwick 1.0.12 arrancando ({})", "linux");
  install_crash_hook(data_dir / "crash.txt");

  auto env = app::AppEnv::open(data_dir);
  if (!env) {
    std::string message = "no se pudo abrir la carpeta de Plumwick: " + env.error().message;
    record_crash(message);
    return 101;
  }
  (*env)->purge_removed(app::unix_now_ms());
  // The first-account step and opening every account's workspace come here.

  auto runtime = Runtime::build();
  if (!runtime) {
    record_crash(runtime.error().message);
    return 101;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  PW_LOG_INFO(kTarget, "cuentas abiertas a los {} ms", elapsed.count());

  LoopbackShellOptions options;
  options.port = cl.port.value_or(0);
  options.open_browser = !cl.serve;
  options.assets = shell::embedded_asset_source();
  auto shell = LoopbackShell::start(std::move(options));
  if (!shell) return report_window_failure(shell.error().message);

  Shutdown shutdown(**shell);
  (*shell)->set_invoke_handler([&shutdown](Invocation& call) {
    if (call.command == "quit") {
      call.responder.resolve(nullptr);
      shutdown.run();
      return true;
    }
    return false;
  });
  (*shell)->set_close_handler([&shutdown] {
    shutdown.run();
    return false;
  });
  SignalWatcher signals([&shutdown] { shutdown.run(); });

  std::printf("Plumwick listening on %s\n", (*shell)->launch_url().c_str());
  std::fflush(stdout);
  (*shell)->show_window();
  int code = (*shell)->run();
  (*runtime)->shutdown();
  return code;
}

}  // namespace plumwick::desktop
