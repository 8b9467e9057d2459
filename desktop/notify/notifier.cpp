/*
 * Delivers notifications through the session bus with GIO, or writes their titles to the log. The
 * choice is made once from the environment, and the connection is opened by the first notification
 * and then reused under a mutex. When delivery fails the title goes to the log instead, and the
 * caller still receives the error.
 */
#include "desktop/notify/notifier.h"

#include <gio/gio.h>

#include "common/log.h"
#include "engine/app/env.h"

namespace plumwick::desktop::notify {
namespace {

constexpr std::string_view kLog = "plumwick_desktop_lib::notify";
constexpr int kCallTimeoutMs = 5000;

class LogNotifier final : public Notifier {
 public:
  Result<void> show(std::string_view title, std::string_view) override {
    // The body can hold a page title: only the notification's title is logged.
    PW_LOG_INFO(kLog, "aviso sin servicio de notificaciones: {}", title);
    return {};
  }
};

// Takes ownership of the error: the message is copied before the error is freed, and a null error
// gives a general text.
std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "error de D-Bus";
  if (e) g_error_free(e);
  return text;
}

class FreedesktopNotifier final : public Notifier {
 public:
  explicit FreedesktopNotifier(std::string address) : address_(std::move(address)) {}
  ~FreedesktopNotifier() override {
    if (bus_) g_object_unref(bus_);
  }

  Result<void> show(std::string_view title, std::string_view body) override {
    auto shown = notify(title, body);
    if (!shown) log::warn_if_failed(kLog, "aviso no mostrado", fallback_.show(title, body));
    return shown;
  }

 private:
  Result<void> notify(std::string_view title, std::string_view body) {
    std::lock_guard g(mu_);
    // A failed connection leaves bus_ null, so the next notification tries to connect again.
    if (!bus_) {
      GError* e = nullptr;
      bus_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
      if (!bus_) return err("bus de sesión: " + take_error(e));
    }
    // String views need not end in a null character, but the "s" fields of the variant take C
    // strings, hence the copies.
    const std::string t(title), b(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* e = nullptr;
    // The variant takes over both empty builders, and the call consumes the floating variant, so
    // only the reply is left to release. The lock is held while waiting, so another notification
    // may wait up to 5 seconds for this one.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "Plumwick", 0u, "", t.c_str(), b.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
    if (!reply) return err(take_error(e));
    g_variant_unref(reply);
    return {};
  }

  LogNotifier fallback_;
  std::mutex mu_;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

Result<void> RecordingNotifier::show(std::string_view title, std::string_view body) {
  if (fail) return err("avisos rechazados");
  std::lock_guard g(mu_);
  shown_.emplace_back(std::string(title), std::string(body));
  return {};
}

std::vector<std::pair<std::string, std::string>> RecordingNotifier::shown() const {
  std::lock_guard g(mu_);
  return shown_;
}

std::unique_ptr<Notifier> system_notifier() {
  auto address = app::env_text("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return std::make_unique<LogNotifier>();
  return std::make_unique<FreedesktopNotifier>(std::move(*address));
}

}  // namespace plumwick::desktop::notify
