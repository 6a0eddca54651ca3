// The floor of the key-up → text benchmark: the same paste done by a bare program into the same
// target. Per run it takes CLIPBOARD with a short text, presses Ctrl+V (Ctrl+Shift+V with "terminal")
// through XTest, serves the target's selection requests, and stamps when the target has read the text
// (its request for the text was answered) and when the target's output FILE grew. Prints one line per
// run, "set→read MS set→text MS" (-1 when the file did not grow within 5 s).
// usage (under a display, the target focused): paste_floor FILE gtk|terminal RUNS
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long file_size(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: paste_floor FILE gtk|terminal RUNS\n", stderr);
        return 2;
    }
    const char* file = argv[1];
    const bool terminal = std::strcmp(argv[2], "terminal") == 0;
    const int runs = std::atoi(argv[3]);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fputs("no display\n", stderr);
        return 1;
    }
    const Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom text_atom = XInternAtom(d, "TEXT", False);
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    const std::string text = "Hello world. ";

    for (int run = 0; run < runs; ++run) {
        const long long before = file_size(file);
        const Clock::time_point start = Clock::now();
        XSetSelectionOwner(d, clipboard, owner, CurrentTime);
        XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
        if (terminal) XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, v, True, CurrentTime);
        XTestFakeKeyEvent(d, v, False, CurrentTime);
        if (terminal) XTestFakeKeyEvent(d, shift, False, CurrentTime);
        XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
        XFlush(d);
        double read = -1, landed = -1;
        while (ms_since(start) < 5000 && (landed < 0 || read < 0)) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type != SelectionRequest) continue;
                const XSelectionRequestEvent& req = ev.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.display = d;
                reply.requestor = req.requestor;
                reply.selection = req.selection;
                reply.target = req.target;
                reply.time = req.time;
                reply.property = req.property == None ? req.target : req.property;
                if (req.target == targets) {
                    const Atom offered[] = {targets, utf8, XA_STRING, text_atom};
                    XChangeProperty(d, req.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 4);
                } else if (req.target == utf8 || req.target == XA_STRING || req.target == text_atom) {
                    XChangeProperty(d, req.requestor, reply.property, req.target == text_atom ? utf8 : req.target, 8,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
                    if (read < 0) read = ms_since(start);
                } else {
                    reply.property = None;
                }
                XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(d);
            }
            if (landed < 0 && file_size(file) > before) landed = ms_since(start);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::printf("%.2f %.2f\n", read, landed);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    XCloseDisplay(d);
    return 0;
}
