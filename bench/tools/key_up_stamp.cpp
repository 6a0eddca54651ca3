// Stamps, for the key-up → text benchmark, each release of Right Alt as an XInput2 raw listener
// receives it from the X server, and the moment the target's output file next grows (the text has
// landed). Prints one line per release: the milliseconds in between, or -1 when the file did not grow
// within 10 s. Prints "ready" once it listens. Runs until killed.
// usage (under a display): key_up_stamp FILE
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

long long file_size(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: key_up_stamp FILE\n", stderr);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    int opcode = 0, event = 0, error = 0;
    if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) {
        std::fputs("no display with XInput2\n", stderr);
        return 1;
    }
    const int alt = XKeysymToKeycode(d, XK_Alt_R);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XSync(d, False);
    std::puts("ready");
    std::fflush(stdout);
    using Clock = std::chrono::steady_clock;
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != opcode || !XGetEventData(d, &ev.xcookie))
            continue;
        const bool up =
            ev.xcookie.evtype == XI_RawKeyRelease && static_cast<XIRawEvent*>(ev.xcookie.data)->detail == alt;
        XFreeEventData(d, &ev.xcookie);
        if (!up) continue;
        const auto stamp = Clock::now();
        const long long before = file_size(argv[1]);
        double ms = -1;
        while (Clock::now() - stamp < std::chrono::seconds(10)) {
            if (file_size(argv[1]) > before) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - stamp).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::printf("%.2f\n", ms);
        std::fflush(stdout);
    }
}
