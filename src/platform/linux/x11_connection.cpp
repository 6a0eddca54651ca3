/*
 * Opens X displays and interns atoms, silencing protocol errors process-wide before the first
 * open.
 */
#include "platform/linux/x11_connection.h"

#include <mutex>

namespace tovik::platform::linux_desktop {

namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

DisplayPtr open_display() {
    static std::once_flag handler_once;
    // Xlib's handler is global, so setting it once covers every display.
    std::call_once(handler_once, [] { XSetErrorHandler(ignore_x_error); });
    return DisplayPtr(XOpenDisplay(nullptr));
}

// May wait for a server round trip.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace tovik::platform::linux_desktop
