/*
 * Joins the application's handler to the loopback server and to the desktop's own programs.
 * start() binds a port and leaves the server calling back through call() and on_client, while
 * run() blocks its caller until exit() stores a code. These paths and the setters meet in State,
 * whose mu is not held while a handler runs or the server stops. Events go the other way, from
 * emit() to the connected clients.
 */
#include "desktop/shell/loopback_shell.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/base/logging.h"
#include "desktop/platform/opener.h"
#include "desktop/shell/file_chooser.h"
#include "desktop/shell/launcher_file.h"
#include "desktop/shell/window_commands.h"
#include "engine/app/write_atomic.h"

namespace plumwick::desktop {
namespace fs = std::filesystem;

// Stays at one heap address for the shell's whole life, because on_client keeps a raw pointer to
// it.
struct LoopbackShell::State {
  std::mutex mu;
  std::condition_variable cv;
  // Empty until exit() is called; 0 is a valid code, so it cannot stand for "still running".
  std::optional<int> exit_code;
  InvokeHandler handler;
  std::function<bool()> on_close;
  std::function<void(std::vector<std::string>)> on_second_instance;
  // Borrowed, not owned; null means there is no native window.
  shell::WindowControl* window = nullptr;
  // Launcher files not yet opened by the interface.
  std::vector<shell::LauncherFile> launchers;
  // Parentless native dialogs, started on the first one (a display needed).
  std::mutex dialogs_mu;
  std::unique_ptr<shell::DialogThread> dialogs;
};

// Leaves server_ null. start() returns a shell only once server_ is set, which is why the other
// methods use it without a check.
LoopbackShell::LoopbackShell(LoopbackShellOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {}

// The server calls into this object and its State, so it stops before either goes away. server_ is
// null here when start() failed to listen.
LoopbackShell::~LoopbackShell() {
  if (server_) server_->stop();
}

namespace {

// Gives nothing for a missing file, text that is no number, 0, or a value past 65535, such as
// 70000. Reading stops after the number, so a trailing newline does no harm.
std::optional<uint16_t> read_port(const fs::path& file) {
  std::ifstream in(file);
  unsigned value = 0;
  if (!(in >> value) || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

Result<std::unique_ptr<LoopbackShell>> LoopbackShell::start(LoopbackShellOptions options) {
  std::unique_ptr<LoopbackShell> shell(new LoopbackShell(std::move(options)));
  const LoopbackShellOptions& o = shell->options_;
  // The previous run's port keeps the interface's origin, and with it what
  // the interface keeps in its local storage; a taken port gets a new one.
  const bool remember = o.port == 0 && !o.port_file.empty();
  // 0 stands for "no previous port", so a nonzero value here also implies `remember`.
  const uint16_t previous = remember ? read_port(o.port_file).value_or(0) : 0;
  // Builds fresh options on each call, since they are moved into the server; a second attempt
  // therefore has its own token too.
  auto listen = [&](uint16_t port) {
    shell::ServerOptions so;
    so.port = port;
    so.token = shell::make_token();
    so.assets = o.assets;
    so.attachments = o.attachments;
    so.max_queued_events = o.max_queued_events;
    // The interface holds its token once it is connected: the launcher
    // files that carried it go.
    so.on_client = [state = shell->state_.get()] {
      // Declared before the lock and so destroyed after it: the launcher files are disposed of
      // once mu is free.
      std::vector<shell::LauncherFile> done;
      std::lock_guard lock(state->mu);
      done.swap(state->launchers);
    };
    return shell::LoopbackServer::start(std::move(so), *shell);
  };
  // Only a remembered port gets a second try. When the caller fixed the port in the options,
  // failing to bind it is the error start() returns.
  auto server = listen(previous != 0 ? previous : o.port);
  if (!server && previous != 0) {
    PW_LOG_INFO(kShellTarget, "el puerto {} está ocupado; se usa otro", previous);
    server = listen(0);
  }
  shell->server_ = PW_TRY(std::move(server));
  const uint16_t port = shell->server_->port();
  // The file is written only when the port changed: if it holds 41000 and the system gave 52000,
  // it now gets 52000. Failing to save costs only the memory of the port, so the shell still
  // starts.
  if (remember && previous != port) {
    if (auto saved = app::write_atomic(o.port_file, std::to_string(port)); !saved)
      PW_LOG_WARN(kShellTarget, "no se pudo guardar el puerto: {}", saved.error().message);
  }
  PW_LOG_INFO(kShellTarget, "escuchando en 127.0.0.1:{}", port);
  return shell;
}

std::string LoopbackShell::launch_url() const { return server_->launch_url(); }
uint16_t LoopbackShell::port() const { return server_->port(); }
size_t LoopbackShell::client_count() const { return server_->client_count(); }

// The predicate is tested before waiting, so an exit() that came before run() is not lost. mu is
// released before stop() because on_client and call() lock it too.
int LoopbackShell::run() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->exit_code.has_value(); });
  int code = *state_->exit_code;
  lock.unlock();
  server_->stop();
  return code;
}

void LoopbackShell::exit(int code) {
  {
    std::lock_guard lock(state_->mu);
    // The first code wins; later calls change nothing.
    if (state_->exit_code) return;
    state_->exit_code = code;
  }
  state_->cv.notify_all();
}

// Until a handler is set, call() reports as unknown every name without the "plugin:" prefix.
void LoopbackShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(handler);
}

bool LoopbackShell::call(const std::string& name, std::string args_json, shell::Reply& reply) {
  InvokeHandler handler;
  shell::WindowControl* window = nullptr;
  {
    // Copies are taken so that the handler runs unlocked: it may call exit() or a setter, which
    // lock mu themselves, and replacing it does not disturb a call in progress.
    std::lock_guard lock(state_->mu);
    handler = state_->handler;
    window = state_->window;
  }
  const bool plugin = name.starts_with("plugin:");
  if (!handler && !plugin) return false;
  auto args = json::parse(args_json);
  // Returns true after rejecting, since false would make the server answer "not found" instead.
  // Arguments of `[1]` parse but are refused as "not an object".
  if (!args || !args->is_object()) {
    std::string reason = args ? std::string("not an object") : args.error().message;
    reply.reject(json::to_text(
        json::Value(fmt::format("invalid args body for command `{}`: {}", name, reason))));
    return true;
  }
  // A Reply can only be moved, while std::function needs copyable lambdas, so both lambdas share
  // it through a pointer.
  auto shared = std::make_shared<shell::Reply>(std::move(reply));
  Invocation inv{name, std::move(*args),
                 Responder(
                     [shared](bool ok, json::Value v) {
                       std::string text = json::to_text(v);
                       if (ok)
                         shared->resolve(std::move(text));
                       else
                         shared->reject(std::move(text));
                     },
                     [shared](std::string text) { shared->resolve(std::move(text)); })};
  // The application's handler runs only if serve_plugin_call returns false; with no handler set,
  // the call then counts as unknown.
  bool handled = false;
  try {
    // Plugin commands pass the grant table before anything runs; the window
    // ones are the shell's own.
    handled = shell::serve_plugin_call(inv, window) || (handler && handler(inv));
  } catch (...) {
    // Does nothing if the handler had already answered or moved the responder away.
    inv.responder.reject(json::Value(record_panic(std::current_exception())));
    return true;
  }
  if (!handled) {
    // Unknown: hand the reply back untouched so the server rejects it.
    reply = std::move(*shared);
    // Here `inv` is destroyed with its responder unanswered, which triggers a rejection. The
    // caller's reply was moved out of `shared` first, so that rejection cannot reach it.
    return false;
  }
  return true;
}

void LoopbackShell::emit(std::string_view event, const json::Value& payload) {
  json::Object message;
  message.insert("event", json::Value(event));
  message.insert("payload", payload);
  server_->broadcast(json::to_text(json::Value(std::move(message))));
}

void LoopbackShell::show_window() {
  if (!options_.open_browser || !platform::has_desktop_session()) return;
  auto launcher = shell::LauncherFile::write(
      options_.launcher_dir.empty() ? fs::temp_directory_path() : options_.launcher_dir, server_->launch_url());
  if (!launcher) {
    PW_LOG_WARN(kShellTarget, "no se pudo abrir el navegador: {}", launcher.error().message);
    return;
  }
  // Taken now because the launcher is moved away below. It is stored before the file is opened, so
  // that a browser connecting at once finds it in the list that on_client clears.
  const std::string path = launcher->path().string();
  {
    std::lock_guard lock(state_->mu);
    state_->launchers.push_back(std::move(*launcher));
  }
  if (auto r = platform::open_with_desktop(path); !r)
    PW_LOG_WARN(kShellTarget, "no se pudo abrir el navegador: {}", r.error().message);
}

void LoopbackShell::set_window(shell::WindowControl* window) {
  std::lock_guard lock(state_->mu);
  state_->window = window;
}

void LoopbackShell::set_close_handler(std::function<bool()> on_close) {
  std::lock_guard lock(state_->mu);
  state_->on_close = std::move(on_close);
}

void LoopbackShell::pick_paths(FileDialog dialog, DialogDone done) {
  shell::DialogThread* dialogs = nullptr;
  {
    std::lock_guard lock(state_->dialogs_mu);
    // A failed start leaves `dialogs` null, so the next request tries again.
    if (!state_->dialogs) {
      auto started = shell::DialogThread::start();
      if (!started) return done(std::unexpected(started.error()));
      state_->dialogs = std::move(*started);
    }
    dialogs = state_->dialogs.get();
  }
  dialogs->pick(std::move(dialog), std::move(done));
}

Result<void> LoopbackShell::open_url(std::string_view url) {
  // What is opened is the checked link, which for "mailto:" may be shorter than the one given.
  return platform::open_with_desktop(PW_TRY(check_external_url(url)));
}

Result<void> LoopbackShell::open_path(const fs::path& path) {
  if (!path.is_absolute()) return err("ruta no absoluta");
  std::error_code ec;
  // With `ec` given, a path that cannot be examined counts as missing instead of throwing.
  if (!fs::exists(path, ec)) return err("no existe " + path.string());
  return platform::open_with_desktop(path.string());
}

void LoopbackShell::set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard lock(state_->mu);
  state_->on_second_instance = std::move(handler);
}

}  // namespace plumwick::desktop
