// One X11 display connection per user, opened with errors reported as values instead of ending the
// process (Xlib's default error handler exits).
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace tovik::platform::linux_desktop {

struct DisplayCloser {
    void operator()(Display* display) const {
        if (display) XCloseDisplay(display);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the display named by $DISPLAY; none when it can't be opened. Installs, once per process, an
// X error handler that ignores protocol errors (a window that vanished between two requests), so the
// callers must check the results of the requests they make. Not thread-safe per connection: each
// connection is used by one thread at a time.
DisplayPtr open_display();

// The atom of the name, made when missing.
Atom atom(Display* display, const char* name);

}  // namespace tovik::platform::linux_desktop
