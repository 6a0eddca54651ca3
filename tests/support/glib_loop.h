// Test services that serve a GLib main loop on a thread of their own.
#pragma once

#include <glib.h>

namespace tovik::testing {

// Ends `loop` (run on `context` by another thread) from within: a g_main_loop_quit made before that
// thread got to run the loop would be lost, and the join after it would wait forever.
inline void quit_loop_from_within(GMainLoop* loop, GMainContext* context) {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
}

}  // namespace tovik::testing
