/*
 * Shows the application's tray icon and menu through the Ayatana indicator library, and gives null
 * when there is no place to show them. indicator_tray first requires a window loop, then asks the
 * session bus whether a tray host is present, and passes its bus reference on to the tray it
 * returns. build then turns the menu entries into GTK items, whose clicks come back to the on_menu
 * handler with the entry's id. When the library is not built in, the same function simply returns
 * null.
 */
#include "desktop/tray/indicator.h"

#if PLUMWICK_HAVE_APPINDICATOR

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/panic.h"
#include "engine/app/env.h"

namespace plumwick::desktop::tray {
namespace {

constexpr std::string_view kLog = "plumwick_desktop_lib::tray_guard";

// The session bus when a StatusNotifier host (a panel that shows tray icons)
// is running on it; null otherwise. The caller keeps the connection for as
// long as the icon lives, so the indicator library's own lookup of the bus
// gets this same connection instead of opening a second one while the first
// is being torn down.
GDBusConnection* indicator_host_bus() {
  auto address = app::env_text("DBUS_SESSION_BUS_ADDRESS");
  // Without an address GIO would look for a bus by itself and might even launch one, so the search
  // ends here.
  if (!address || address->empty()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    PW_LOG_INFO(kLog, "sin bus de sesión: {}", error ? error->message : "?");
    if (error) g_error_free(error);
    return nullptr;
  }
  // Blocks the calling thread for at most 5000 ms if the bus does not answer.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  // On failure there is no reply and owned is still FALSE, so this path goes on to release the bus
  // and return null.
  if (error) {
    PW_LOG_INFO(kLog, "el bus de sesión no respondió: {}", error->message);
    g_error_free(error);
  }
  // Returning the bus hands its reference to the caller; otherwise it is released below.
  if (owned) return bus;
  g_object_unref(bus);
  return nullptr;
}

// Owns one reference to the bus and one to the indicator. It cannot be copied, as the menu entries
// point back to this object and a copy would release both references twice.
class IndicatorTray final : public TrayHost {
 public:
  explicit IndicatorTray(GDBusConnection* bus) : bus_(bus) {}
  ~IndicatorTray() override {
    // The indicator goes before the bus connection it uses.
    if (indicator_) g_object_unref(indicator_);
    if (bus_) g_object_unref(bus_);
  }
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  Result<void> build(const TraySetup& setup, TrayHandlers handlers) override {
    handlers_ = std::move(handlers);
    // Without an icon of its own the application shows a generic note icon.
    AppIndicator* indicator = app_indicator_new(setup.id.c_str(), setup.icon ? "plumwick" : "accessories-text-editor",
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return err("el indicador no se pudo crear");
    app_indicator_set_title(indicator, setup.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    entries_.clear();
    entries_.reserve(setup.menu.size());
    // The signal handlers keep the address of their entry, so the vector is filled completely
    // before the first one is connected; growing it later would move the entries.
    for (const MenuEntry& entry : setup.menu) entries_.push_back(Entry{this, entry.id});
    for (size_t i = 0; i < setup.menu.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(setup.menu[i].label.c_str());
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), &entries_[i]);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // GTK items start hidden, and the menu would appear empty without this.
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The old indicator is released only after its replacement is complete, so a failed creation
    // leaves the current icon in place.
    if (indicator_) g_object_unref(indicator_);
    indicator_ = indicator;
    id_ = setup.id;
    return {};
  }

  bool exists(std::string_view id) const override { return indicator_ && id == id_; }

 private:
  struct Entry {
    IndicatorTray* tray;
    std::string id;
  };

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    // An exception must not travel through GTK's C code, so it is stopped and recorded here.
    try {
      if (entry->tray->handlers_.on_menu) entry->tray->handlers_.on_menu(entry->id);
    } catch (...) {
      record_panic(std::current_exception());
    }
  }

  GDBusConnection* bus_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::string id_;
  TrayHandlers handlers_;
  std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<TrayHost> indicator_tray(bool window_loop) {
  // Menu clicks are delivered by the GTK loop, so without one the bus is not even asked.
  if (!window_loop) return nullptr;
  GDBusConnection* bus = indicator_host_bus();
  if (!bus) return nullptr;
  return std::make_unique<IndicatorTray>(bus);
}

}  // namespace plumwick::desktop::tray

#else

namespace plumwick::desktop::tray {
std::unique_ptr<TrayHost> indicator_tray(bool) { return nullptr; }
}  // namespace plumwick::desktop::tray

#endif
