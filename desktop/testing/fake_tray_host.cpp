// A stand-in for a desktop panel that shows tray icons: owns the
// StatusNotifier watcher's name on the session bus, accepts every item and
// prints "item SERVICE" for each. Runs until killed. For the window smoke
// test.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus checks incoming calls against this description, so on_call and on_get see only the members
// declared here. on_bus registers interfaces[0], so the watcher must stay the first interface.
constexpr const char* kXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = nullptr;
    // "&s" borrows the text from `params` without copying, so `item` is valid only during this
    // call and must not be freed.
    g_variant_get(params, "(&s)", &item);
    std::printf("item %s %s\n", sender, item);
    // Standard output is fully buffered on a pipe; without the flush a waiting test would see
    // nothing, since this program does not end by itself.
    std::fflush(stdout);
  }
  // Both methods are answered with an empty reply. A call left unanswered would keep the item
  // waiting until its time-out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Reached for the list of registered items, which is reported as empty: items are printed, not
  // remembered.
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

// GDBus calls this once connected but before it asks for the name, so the object already exists
// when an item sees the watcher appear.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* node = static_cast<GDBusNodeInfo*>(data);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, nullptr, nullptr,
                                    nullptr);
}

// Printed only once the name is owned, so a test that waits for "ready" can start its program
// without a race.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Called when there is no bus connection, when the name is not obtained, and when it is lost
// later. Each case ends the process with code 1.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "no bus or the name is taken\n");
  std::_Exit(1);
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, node, nullptr);
  // The callbacks above are dispatched from this loop, so nothing is registered or printed before
  // it runs.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
