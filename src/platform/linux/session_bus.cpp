/*
 * Opens private session-bus connections and ends a GLib main loop from another thread. The
 * environment is checked before GLib is asked for an address, because its own lookup can fall back
 * to launching a bus. The caller owns the connection it gets.
 */
#include "platform/linux/session_bus.h"

#include <cstdlib>
#include <filesystem>

namespace tovik::platform::linux_desktop {

GDBusConnection* connect_session_bus(std::string& error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((!address || !*address) && !(runtime && std::filesystem::exists(std::string(runtime) + "/bus"))) {
        error = "no session bus";
        return nullptr;
    }
    GError* gerror = nullptr;
    gchar* bus = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
    GDBusConnection* connection = nullptr;
    if (bus) {
        connection = g_dbus_connection_new_for_address_sync(
            bus,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &gerror);
        g_free(bus);
    }
    // A failed address lookup and a failed connection both end here, since the connection is only
    // tried with an address; `gerror` holds whichever failed.
    if (!connection) {
        error = std::string("no session bus (") + (gerror ? gerror->message : "unknown") + ")";
        if (gerror) g_error_free(gerror);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

void quit_loop_from_within(GMainLoop* loop, GMainContext* context) {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    // The context keeps its own reference, so the source outlives the unref below and waits there
    // until the loop first runs.
    g_source_attach(quit, context);
    g_source_unref(quit);
}

}  // namespace tovik::platform::linux_desktop
