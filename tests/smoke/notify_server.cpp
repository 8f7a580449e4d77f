// velmora-smoke-notify: stands in for the desktop's notification service on the smoke test's own
// session bus. Prints "notifications ready" once it owns the name, then "notify SUMMARY|BODY" per notification.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

// GDBus checks incoming calls against this description before on_call runs, so the argument order
// and types here must match the indexes and format strings used there.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>)";

// Picks the reply by method name. Each branch answers the invocation exactly once, which also
// gives up ownership of it.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  static guint32 next_id = 1;
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // "&s" borrows the text from params, so nothing is freed and the strings must be used before
    // the reply releases the invocation.
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("notify %s|%s\n", summary, body);
    std::fflush(stdout);
    // The id argument sent by the caller is ignored: each notification gets a new number, from 1
    // up.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "smoke", "velmora", "1", "1.2"));
  } else {
    // CloseNotification lands here; it has no out arguments, so a null value sends an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, gpointer data) {
        // The object is registered when the bus is connected, before the name is requested, so a
        // client that sees the name finds the object there.
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr, nullptr,
                                          nullptr);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("notifications ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        // Also reached if the name or the connection is lost later; without the exit the loop
        // would keep running with nothing to serve.
        std::fprintf(stderr, "velmora-smoke-notify: no session bus, or the name is taken\n");
        std::exit(1);
      },
      node, nullptr);
  // No callback quits this loop, so node stays allocated for the life of the process.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
