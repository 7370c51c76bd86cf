// Test tool: a stand-in of the desktop's session manager on the session bus
// (org.gnome.SessionManager). It registers clients, writes "registered
// <app id>" to standard output for each, and on SIGUSR1 asks every client
// whether the session may end (QueryEndSession), as a logout does. Runs until
// SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char kInterface[] = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
  </interface></node>)";

struct State {
  GDBusConnection* connection = nullptr;
  std::vector<std::string> clients;
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (std::string(method) == "RegisterClient") {
    const gchar* app_id = nullptr;
    g_variant_get(params, "(&s&s)", &app_id, nullptr);
    const std::string path =
        "/org/gnome/SessionManager/Client" + std::to_string(state->clients.size() + 1);
    state->clients.push_back(path);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    std::printf("registered %s\n", app_id);
    std::fflush(stdout);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main() {
  State state;
  GError* error = nullptr;
  state.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state.connection == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(state.connection, "/org/gnome/SessionManager",
                                    node->interfaces[0], &vtable, &state, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      state.connection, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "the session manager's name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  g_unix_signal_add(SIGUSR1, +[](gpointer data) -> gboolean {
    auto* s = static_cast<State*>(data);
    for (const std::string& path : s->clients) {
      g_dbus_connection_emit_signal(s->connection, nullptr, path.c_str(),
                                    "org.gnome.SessionManager.ClientPrivate", "QueryEndSession",
                                    g_variant_new("(u)", 0u), nullptr);
    }
    g_dbus_connection_flush_sync(s->connection, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
  }, &state);
  g_unix_signal_add(SIGTERM, +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  return 0;
}
