// Commands of the process itself: quit and the update service.
#include <cstdlib>
#include <sstream>

#include "desktop/lib/commands.h"
#include "desktop/state/app_state.h"
#include "engine/update/console.h"
#include "engine/update/updater.h"

namespace plumwick::desktop {

namespace {

Result<update::Updater*> updater_of(AppState& st) {
  if (!st.updater()) return err("sin servicio de actualizaciones");
  return st.updater().get();
}

// Hands the verified package to this copy's installer. Only an AppImage
// replaces itself; every other kind is told how to install it by hand.
Result<void> install_package(const std::optional<std::string>& kind, const std::string& path) {
  if (kind && *kind == "appimage") {
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage) return err("no es un AppImage en marcha");
    return update::console::replace_appimage(path, appimage);
  }
  std::ostringstream how;
  update::console::install_downloaded(kind.value_or(""), path, how, std::nullopt);
  std::string text = how.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return err(text);
}

}  // namespace

void register_shell_commands(CommandTable& table) {
  // Answered before the shutdown, which ends the event loop.
  table.add_deferred("quit", [](Call& c, Responder responder) {
    responder.resolve(json::Value());
    c.st.shutdown();
  });

  table.add("update_state", [](Call& c) -> CommandResult {
    auto* updater = PW_TRY(updater_of(c.st));
    return update::to_json(updater->state());
  });

  table.add("update_check", [](Call& c) -> CommandResult {
    auto lang = PW_TRY(c.args.text("lang"));
    auto* updater = PW_TRY(updater_of(c.st));
    return update::to_json(updater->check(lang));
  });

  table.add_deferred("update_install", [](Call& c, Responder responder) {
    auto updater = updater_of(c.st);
    if (!updater) return responder.reject(updater.error());
    const auto kind = (*updater)->install_kind();
    auto installed = (*updater)->download_and_install(
        [&](const std::string& path) { return install_package(kind, path); });
    if (!installed) return responder.reject(installed.error());
    responder.resolve(json::Value());
    c.st.shutdown();
  });
}

}  // namespace plumwick::desktop
