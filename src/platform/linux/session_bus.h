// The session bus and GLib main loops, as the desktop's D-Bus services (portals, KWin) are reached.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tovik::platform::linux_desktop {

// A private connection to the session bus; none, with `error` set, when there is no session bus (never
// starts one). The connection doesn't end the process when the bus goes away.
GDBusConnection* connect_session_bus(std::string& error);

// Ends `loop`, run on `context` by another thread, from within: a g_main_loop_quit made before that
// thread got to run the loop would be lost, and a join after it would wait forever.
void quit_loop_from_within(GMainLoop* loop, GMainContext* context);

}  // namespace tovik::platform::linux_desktop
