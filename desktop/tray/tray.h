// The tray icon and its menu ("open", "new", "quit").
//
// `TrayHost` is the narrow platform interface in front of the desktop's
// notification area; `RecordingTray` stands in for it in tests and records
// what it would show. On Linux the icon is a StatusNotifier item
// (indicator.h) when the native window runs and the session has a panel
// that shows such icons; otherwise (`session_tray` answers that) the
// application runs without one, and a window close then always quits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::desktop::tray {

struct MenuEntry {
  std::string id;
  std::string label;
  bool operator==(const MenuEntry&) const = default;
};

struct TraySetup {
  std::string id;       // "plumwick"
  std::string tooltip;  // the product name
  bool icon = false;    // the application's window icon, when it has one
  std::vector<MenuEntry> menu;
};

// What the icon reports; only a released left click does anything.
enum class IconEvent { left_up, left_down, right_up, double_click, enter, move, leave };

struct TrayHandlers {
  std::function<void(std::string_view entry_id)> on_menu;
  std::function<void(IconEvent)> on_icon;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual Result<void> build(const TraySetup& setup, TrayHandlers handlers) = 0;
  virtual bool exists(std::string_view id) const = 0;
};

// The tray of this desktop session (one that refuses to build when the
// session has none); `window_loop`: the native window's GTK loop runs.
std::unique_ptr<TrayHost> session_tray(bool window_loop);

// Records the built icon and lets a test click it.
class RecordingTray final : public TrayHost {
 public:
  Result<void> build(const TraySetup& setup, TrayHandlers handlers) override;
  bool exists(std::string_view id) const override;
  void click_menu(std::string_view id) const { handlers.on_menu(id); }
  void click_icon(IconEvent e) const { handlers.on_icon(e); }

  std::optional<TraySetup> built;
  TrayHandlers handlers;
  std::optional<std::string> fail;  // build fails with this text
  bool panic = false;               // build panics
};

// What the menu and icon act on.
struct TrayActions {
  std::function<bool()> main_window_exists;
  std::function<void()> show_main_window;
  std::function<void(std::string_view event, const json::Value& payload)> emit;
  std::function<void()> shutdown;
};

struct Labels {
  std::string_view open, new_page, quit;
};
// By the primary part of a language code ("pt-BR" -> "pt"); English otherwise.
Labels labels_for(std::string_view code);
// The setting "language" when not empty, else LANG (when valid UTF-8), else "en".
std::string language_code(const std::optional<std::string>& setting, const std::optional<std::string>& lang_env);

TraySetup tray_setup(std::string_view code);
void on_tray_menu(const TrayActions& actions, std::string_view entry_id);
void on_tray_icon(const TrayActions& actions, IconEvent event);

Result<void> build_tray(TrayHost& host, std::string_view code, TrayActions actions);
// Builds the tray; any failure (a panic too) is a warning and false.
bool install_tray(TrayHost& host, std::string_view code, TrayActions actions);

}  // namespace plumwick::desktop::tray
