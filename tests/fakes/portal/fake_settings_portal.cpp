// A settings portal of ours for tests: owns org.freedesktop.portal.Desktop on
// the session bus (DBUS_SESSION_BUS_ADDRESS) and answers the Settings
// interface the way xdg-desktop-portal does for the appearance colour scheme:
// Read wraps the value in one variant more than ReadOne, the signal carries
// it once, unknown settings fail with org.freedesktop.portal.Error.NotFound.
//
//   fake-settings-portal [--scheme N] [--version 1|2]
//
// Prints "ready" once it owns the name. Each line read from standard input
// is a new colour scheme (0 none, 1 dark, 2 light), announced with
// SettingChanged and acknowledged with "changed N". End of input ends it.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// main parses this text and registers its first interface. GDBus checks each incoming call against
// it before on_call runs, so a method must be declared here to arrive there, and its arguments
// already have the declared types.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Shared by the callbacks below without a lock, because they all run on the main loop's thread.
// main fills in bus and loop before the loop runs and any callback can use them.
struct Portal {
  guint32 scheme = 0;
  guint32 version = 2;
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
};

Portal portal;

void not_found(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                             "Requested setting not found");
}

// Undeclared methods never get here, so once ReadAll is dealt with, the call can only be Read or
// ReadOne. Each path replies exactly once, and the reply also consumes the invocation.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "ReadAll") == 0) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    GVariantBuilder appearance;
    g_variant_builder_init(&appearance, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&appearance, "{sv}", kKey, g_variant_new_uint32(portal.scheme));
    // Adding the inner builder ends and clears it, and g_variant_new does the same for the outer
    // one below, so neither needs a clear call.
    g_variant_builder_add(&all, "{sa{sv}}", kNamespace, &appearance);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
    return;
  }
  const bool read_one = std::strcmp(method, "ReadOne") == 0;
  // The introspection data declares ReadOne whatever the version, so a version 1 portal has to
  // refuse it by hand, with the error a caller gets for a method that does not exist.
  if (read_one && portal.version < 2) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "No such method ReadOne");
    return;
  }
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  // With "&s" the strings are borrowed from parameters: they must not be freed, nor used after the
  // call ends.
  g_variant_get(parameters, "(&s&s)", &space, &key);
  if (std::strcmp(space, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return not_found(invocation);
  GVariant* value = g_variant_new_uint32(portal.scheme);
  // The "(v)" in the reply adds one variant level by itself. With scheme 1, ReadOne therefore
  // sends <uint32 1> and Read sends <<uint32 1>>.
  if (!read_one) value = g_variant_new_variant(value);  // Read's historical extra level
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Returning null is only allowed with error set; GDBus turns that error into the reply.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                          gpointer) {
  if (std::strcmp(name, "version") == 0) return g_variant_new_uint32(portal.version);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property %s", name);
  return nullptr;
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Also called when the name is already taken, since main asks not to be queued for it. Exiting
// with 1 lets the waiting test fail at once instead of waiting for "ready".
void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "fake-settings-portal: could not own %s\n", name);
  std::exit(1);
}

// Handles one line per call. Further lines already in the channel's buffer make the watch fire
// again, so none is left behind.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(line);
    g_main_loop_quit(portal.loop);
    return G_SOURCE_REMOVE;
  }
  if (status == G_IO_STATUS_NORMAL && line) {
    // Parsing stops at the line end, so "2\n" gives 2; a line without digits gives 0.
    portal.scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
    g_dbus_connection_emit_signal(portal.bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", kNamespace, kKey, g_variant_new_uint32(portal.scheme)),
                                  nullptr);
    // The signal must have left this process before "changed N" is printed, because the test takes
    // that line as proof that it was sent.
    g_dbus_connection_flush_sync(portal.bus, nullptr, nullptr);
    std::printf("changed %u\n", portal.scheme);
    std::fflush(stdout);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are read in pairs of flag and value; a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scheme") == 0) portal.scheme = static_cast<guint32>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (std::strcmp(argv[i], "--version") == 0) portal.version = static_cast<guint32>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  GError* error = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!portal.bus) {
    std::fprintf(stderr, "fake-settings-portal: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&on_call, &on_get_property, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // can call it straight away.
  if (!g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                         nullptr, nullptr, &error)) {
    std::fprintf(stderr, "fake-settings-portal: %s\n", error->message);
    return 1;
  }
  g_bus_own_name_on_connection(portal.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               &on_name_acquired, &on_name_lost, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // Hang-up and error are watched as well as input, so a closed pipe reaches on_input, which then
  // ends the loop.
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_input, nullptr);
  portal.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(portal.loop);
  return 0;
}
