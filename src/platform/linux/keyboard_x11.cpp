/*
 * Turns the X server's raw key events into KeyTransition values and keeps chosen keys from other
 * windows. run() holds the loop: it brings the grabs in line with what the swallow callback asks
 * for, drains the queued events, hands each key to on_key, then sleeps in poll(). Events and
 * wanted keys are compared as virtual-key codes, so both depend on vk_for_keysym(). stop() and
 * refresh_swallowing() reach a sleeping run() through the atomic flag and the eventfd, never
 * through the display.
 */
#include "platform/linux/keyboard_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

namespace tovik::platform::linux_desktop {

namespace {

// Shared by the keys without a code of their own, so a wanted list holding it would match each
// unmapped keycode in apply_grabs().
constexpr std::uint32_t kKeyOther = 0xFF;

// Xlib's default handler ends the process on a protocol error, such as the BadAccess of a refused
// grab.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The slave devices of the XTEST extension (xdotool and every other XTest client type through them).
std::set<int> xtest_devices(Display* display) {
    std::set<int> ids;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        std::string_view name = info[i].name ? info[i].name : "";
        if (name.find("XTEST") != std::string_view::npos) ids.insert(info[i].deviceid);
    }
    if (info) XIFreeDeviceInfo(info);
    return ids;
}

std::uint32_t vk_for_keycode(Display* display, int keycode) {
    // Group 0, level 0 is the keysym without Shift or AltGr, so a key keeps its code whatever
    // modifiers are held.
    return vk_for_keysym(XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0));
}

// Brings the passive grabs on the root window in line with `wanted` (virtual-key codes).
void apply_grabs(Display* display, const std::vector<std::uint32_t>& wanted, std::set<int>& grabbed) {
    // XGrabKey takes keycodes, and one virtual-key code can cover several: a wanted 13 matches
    // both Return and the keypad's Enter. Only the difference is sent: with 108 grabbed and 105
    // and 108 wanted, just 105 is grabbed anew.
    std::set<int> want_codes;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    for (int code = min_code; code <= max_code; ++code)
        if (std::find(wanted.begin(), wanted.end(), vk_for_keycode(display, code)) != wanted.end())
            want_codes.insert(code);
    if (want_codes == grabbed) return;
    Window root = DefaultRootWindow(display);
    // Grab failures (another client holds the key) are dropped: the key then simply passes.
    auto previous = XSetErrorHandler(ignore_x_error);
    for (int code : grabbed)
        if (!want_codes.contains(code)) XUngrabKey(display, code, AnyModifier, root);
    for (int code : want_codes)
        if (!grabbed.contains(code)) XGrabKey(display, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
    // Errors arrive asynchronously: this round trip brings them in while ignore_x_error is still
    // installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    // Refused grabs are recorded too, so they aren't tried again on each event while the wanted
    // set stays the same.
    grabbed = std::move(want_codes);
}

}  // namespace

std::uint32_t vk_for_keysym(unsigned long keysym) {
    switch (keysym) {
        case XK_Alt_R:
        case XK_ISO_Level3_Shift:
            return 0xA5;
        case XK_Alt_L:
            return 0xA4;
        case XK_Control_R:
            return 0xA3;
        case XK_Control_L:
            return 0xA2;
        case XK_Shift_L:
            return 0xA0;
        case XK_Shift_R:
            return 0xA1;
        case XK_Escape:
            return 27;
        case XK_Return:
        case XK_KP_Enter:
            return 13;
        case XK_BackSpace:
            return 8;
        case XK_Tab:
            return 9;
        case XK_space:
            return 0x20;
        case XK_Super_L:
            return 0x5B;
        case XK_Super_R:
            return 0x5C;
        default:
            break;
    }
    // The ranges rely on consecutive keysyms: XK_c is 2 past XK_a and gives 'A' + 2 = 'C'; XK_F5
    // is 4 past XK_F1 and gives 0x74.
    if (keysym >= XK_0 && keysym <= XK_9) return static_cast<std::uint32_t>('0' + (keysym - XK_0));
    if (keysym >= XK_a && keysym <= XK_z) return static_cast<std::uint32_t>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z) return static_cast<std::uint32_t>('A' + (keysym - XK_A));
    if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<std::uint32_t>(0x70 + (keysym - XK_F1));
    return kKeyOther;
}

bool accept_synthetic_keys_from_env() {
    const char* value = std::getenv("TOVIK_ACCEPT_SYNTHETIC_KEYS");
    return value && std::string_view(value) == "1";
}

X11Keyboard::X11Keyboard() : accept_synthetic_(accept_synthetic_keys_from_env()) {
    // A counter, not a queue: requests made before the loop wakes add up, and one read clears
    // them.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

X11Keyboard::~X11Keyboard() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

void X11Keyboard::stop() {
    // Set before the wake-up, so the loop finds it on returning from poll().
    stop_ = true;
    refresh_swallowing();
}

void X11Keyboard::refresh_swallowing() {
    if (wake_fd_ < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
}

std::expected<void, std::string> X11Keyboard::run(KeyHandler on_key, SwallowQuery swallow) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected(std::string("no X display"));
    int opcode = 0, event = 0, error = 0;
    // Announces XInput 2.2: from 2.1 on, raw events arrive even while another client holds a grab.
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return std::unexpected(std::string("no XInput2 raw key events"));
    }
    Window root = DefaultRootWindow(display);
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask raw_mask{XIAllMasterDevices, static_cast<int>(sizeof mask_bits), mask_bits};
    XISelectEvents(display, root, &raw_mask, 1);
    unsigned char hier_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hier_bits, XI_HierarchyChanged);
    XIEventMask hier_mask{XIAllDevices, static_cast<int>(sizeof hier_bits), hier_bits};
    XISelectEvents(display, root, &hier_mask, 1);
    XFlush(display);

    // Asked after hierarchy events were selected, so a device added in between still leads to a
    // new query.
    std::set<int> xtest = xtest_devices(display);
    std::set<int> grabbed;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop_) {
        // Comes before the queue is drained, as its XSync can move events into Xlib's own queue,
        // where poll() on the socket wouldn't see them.
        apply_grabs(display, swallow ? swallow() : std::vector<std::uint32_t>{}, grabbed);
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != opcode) continue;
            if (!XGetEventData(display, &ev.xcookie)) continue;
            if (ev.xcookie.evtype == XI_HierarchyChanged) {
                xtest = xtest_devices(display);
            } else if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
                auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
                KeyTransition key;
                key.vk = vk_for_keycode(display, raw->detail);
                key.down = ev.xcookie.evtype == XI_RawKeyPress;
                // sourceid is the slave device behind the event; deviceid would name the master it
                // is attached to.
                key.injected = xtest.contains(raw->sourceid) && !accept_synthetic_;
                on_key(key);
            }
            XFreeEventData(display, &ev.xcookie);
            // A key that changes the recording state changes what is to be swallowed: look again at once.
            apply_grabs(display, swallow ? swallow() : std::vector<std::uint32_t>{}, grabbed);
        }
        if (stop_) break;
        // Sleeps until the X server sends something or refresh_swallowing()/stop() is called: what is
        // to be swallowed changes only with a key seen here or a refresh.
        fds[0].revents = fds[1].revents = 0;
        poll(fds, 2, -1);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = read(wake_fd_, &count, sizeof count);
        }
    }
    std::vector<std::uint32_t> none;
    apply_grabs(display, none, grabbed);
    XCloseDisplay(display);
    // Reset so the object can run again. A stop() made before run() ends that run without a pass
    // through the loop.
    stop_ = false;
    return {};
}

}  // namespace tovik::platform::linux_desktop
