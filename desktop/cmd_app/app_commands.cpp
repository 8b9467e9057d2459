// The application's own commands: log lines from the interface, the ready
// signal, the last crash, memory use, links and the data folder, pasted
// codes, the start-up record and the suggestion box.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/log.h"
#include "crdt/units/text_units.h"
#include "desktop/base/logging.h"
#include "desktop/base/runtime.h"
#include "desktop/base/version.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/cmd_app/classify_code.h"
#include "desktop/shell/shell_host.h"
#include "desktop/state/app_state.h"
#include "desktop/suggest/suggest.h"
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"
#include "engine/app/local_key.h"
#include "engine/app/write_atomic.h"
#include "engine/update/updater.h"

namespace plumwick::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppLog = "plumwick_desktop_lib::cmd_app";

// Uses the steady clock, so setting the system time does not distort the figure.
std::int64_t ms_since_start(const AppState& st) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.started())
      .count();
}

ShellHost* shell_of(const AppState& st) { return st.shell(); }

}  // namespace

std::int64_t memory_usage_bytes() {
  // The file counts in pages: first the total size, which is read only to get past it, then the
  // resident part. With 25,000 resident pages of 4,096 bytes the result is 102,400,000.
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  // Zero stands for "unknown", here and when the page size cannot be had; callers get no error.
  if (!(in >> size >> resident)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return 0;
  return static_cast<std::int64_t>(resident * static_cast<std::uint64_t>(page));
}

// Hands out a crash report once: after reading, the file is renamed, so the next call finds none.
// A file that cannot be read or is not valid UTF-8 returns before the rename and stays where it
// is.
std::optional<std::string> read_last_crash(const fs::path& data_dir) {
  const fs::path file = data_dir / "crash.txt";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A report that is not UTF-8 text is no report.
  if (in.bad() || !utf::is_valid(text)) return std::nullopt;
  in.close();
  std::error_code ec;
  // The error code keeps a failed rename from throwing; the text is still returned, and the next
  // call will return it again.
  fs::rename(file, data_dir / "crash.seen.txt", ec);
  return text;
}

// The scheme is tested before the shell, so an unsupported link gives that error even when there
// is no window. The prefixes are compared byte for byte: "file:" links and schemes in capitals are
// refused.
Result<void> open_external_link(ShellHost* shell, std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("mailto:"))
    return err("unsupported link");
  if (!shell) return err_code("no_window", "no hay ventana");
  return shell->open_url(url);
}

json::Value app_info(AppState& st, json::Value accounts) {
  // One snapshot supplies both the active account and the settings, so the two belong to the same
  // moment.
  const app::AppFile snap = st.env().snapshot();
  json::Array locked;
  for (const auto& [id, kind] : st.account_states()) locked.push_back(json::Object{{"id", id}, {"kind", kind}});
  const json::Value* titlebar = snap.settings.find("titlebar");
  // A missing setting or any text but "system" leaves customTitlebar true.
  const bool system_titlebar = titlebar && titlebar->as_string() == std::optional<std::string_view>("system");
  // Stays null when the keyring is disabled or has no name to give.
  json::Value keyring;
  if (app::keyring::enabled()) {
    if (auto name = st.keys().name()) keyring = *name;
  }
  json::Value kind;
  // A missing updater and an undetermined install kind both show as null.
  if (st.updater()) {
    if (auto k = st.updater()->install_kind()) kind = *k;
  }
  json::Object o;
  o.insert("version", kVersion);
  o.insert("os", std::string(st.os()));
  o.insert("accounts", std::move(accounts));
  o.insert("active", snap.active ? json::Value(*snap.active) : json::Value());
  o.insert("settings", snap.settings);
  o.insert("keyring", std::move(keyring));
  o.insert("keyLocked", std::move(locked));
  o.insert("dataDir", st.env().data_dir().string());
  o.insert("customTitlebar", !system_titlebar);
  o.insert("startupMs", ms_since_start(st));
  o.insert("updateKind", std::move(kind));
  // Only the presence of the variable counts; even the value "0" turns this on.
  o.insert("debugEdits", std::getenv("PLUMWICK_DEBUG_EDITS") != nullptr);
  o.insert("trayHint", nullptr);
  return o;
}

// In the handlers below a failed PW_TRY ends the command with that error, and an empty json::Value
// is the answer of a command with nothing to report.
void register_application_commands(CommandTable& t) {
  t.add("ui_log", [](Call& c) -> CommandResult {
    auto level = PW_TRY(c.args.text("level"));
    // Interface text is capped here; the log escapes its control characters.
    const std::string message = ui_log_text(PW_TRY(c.args.text("message")));
    // Any level but these two, misspelt ones included, is logged as info and not refused. The
    // message is passed as an argument to "{}", so braces in it are not read as format fields.
    if (level == "error") PW_LOG_ERROR("ui", "{}", message);
    else if (level == "warn") PW_LOG_WARN("ui", "{}", message);
    else PW_LOG_INFO("ui", "{}", message);
    return json::Value();
  });

  t.add("app_ready", [](Call& c) -> CommandResult {
    // The view that signals is already shown: raising leaves a browser tab
    // alone (showing the loopback shell's window would open one more tab,
    // which would signal again) and brings the native window to the front.
    if (ShellHost* shell = shell_of(c.st)) shell->raise_window();
    // Measured once, so the log line and the probe file carry the same figure.
    const std::int64_t ms = ms_since_start(c.st);
    PW_LOG_INFO(kAppLog, "interfaz lista a los {} ms", ms);
    // Writes the figure to a file only when the variable is set. A failed write is logged and the
    // command still succeeds.
    if (std::getenv("PLUMWICK_STARTUP_PROBE"))
      log::warn_if_failed(kAppLog, "startup-ms.txt",
                          app::write_atomic(c.st.env().data_dir() / "startup-ms.txt", std::to_string(ms)));
    return json::Value();
  });

  t.add("last_crash", [](Call& c) -> CommandResult {
    // Asking has a side effect: the report is moved aside, so a second request normally gets null.
    auto text = read_last_crash(c.st.env().data_dir());
    return text ? json::Value(*text) : json::Value();
  });

  t.add("memory_usage", [](Call&) -> CommandResult { return json::Value(memory_usage_bytes()); });

  t.add("open_link", [](Call& c) -> CommandResult {
    auto url = PW_TRY(c.args.text("url"));
    // The shell may be null here; open_external_link turns that into the "no_window" error.
    PW_TRY(open_external_link(shell_of(c.st), url));
    return json::Value();
  });

  t.add("open_data_folder", [](Call& c) -> CommandResult {
    ShellHost* shell = shell_of(c.st);
    if (!shell) return err_code("no_window", "no hay ventana");
    PW_TRY(shell->open_path(c.st.env().data_dir()));
    return json::Value();
  });

  t.add("inspect_code", [](Call& c) -> CommandResult {
    auto text = PW_TRY(c.args.text("text"));
    // Text that matches no known kind gives null, not an error.
    auto kind = classify_code(text);
    return kind ? json::Value(*kind) : json::Value();
  });

  t.add("suggest_info", [](Call&) -> CommandResult {
    return json::Value(json::Object{{"version", kVersion}, {"os", suggest::os_version_string()}});
  });

  t.add("app_info", [](Call& c) -> CommandResult { return app_info(c.st, accounts_view(c.st)); });

  // The delivery can wait up to 20 s on the network: it runs on the blocking pool.
  t.add_deferred("suggest_send", [](Call& c, Responder responder) {
    // A deferred command answers through the responder and not through a return value, so each
    // failure is rejected by hand before returning.
    auto req_value = c.args.value("req");
    if (!req_value) return responder.reject(req_value.error());
    auto req = suggest::read_request(*req_value);
    // A malformed request is reported as an invalid "req" argument, with the parser's message
    // inside.
    if (!req) return responder.reject(c.args.invalid("req", req.error().message));
    auto box = app_services().suggest_box(c.st);
    // spawn_blocking takes a std::function, whose callable must be copyable; the shared pointer
    // lets every copy refer to the one responder.
    auto shared = std::make_shared<Responder>(std::move(responder));
    // The job can outlive this handler, so it captures by value and keeps no reference to the
    // call.
    c.st.runtime().spawn_blocking([box, request = std::move(*req), shared] {
      // The time is taken when the pool starts the job, which may be later than the request if the
      // pool is busy.
      auto sent = box->send(request, suggest::os_version_string(), app::unix_now_ms());
      if (sent) shared->resolve(json::Value(*sent));
      else shared->reject(sent.error());
    });
  });
}

}  // namespace plumwick::desktop
