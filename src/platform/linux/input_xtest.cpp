/*
 * Sends key events to the X server as if a keyboard had produced them. Each event's key code is
 * mapped to a key symbol and then, through the server's current keymap, to an X key code, which is
 * pressed or released with XTest. The connection, the extension check and the marker's key code
 * are each looked up once and kept under the mutex.
 */
#include "platform/linux/input_xtest.h"

#include "platform/key_codes.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstddef>
#include <vector>

namespace tovik::platform::linux_desktop {

KeySym keysym_of_vk(std::uint16_t vk) {
    // Letters map to the lower-case symbols: 0x56 is 0x15 past 0x41, and XK_a plus 0x15 is XK_v.
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
    switch (vk) {
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0D:
            return XK_Return;
        case 0x10:
        case 0xA0:
            return XK_Shift_L;
        case 0xA1:
            return XK_Shift_R;
        case 0x11:
        case 0xA2:
            return XK_Control_L;
        case 0xA3:
            return XK_Control_R;
        case 0x12:
        case 0xA4:
            return XK_Alt_L;
        case 0xA5:
            return XK_Alt_R;
        case 0x1B:
            return XK_Escape;
        case 0x20:
            return XK_space;
        case 0x25:
            return XK_Left;
        case 0x26:
            return XK_Up;
        case 0x27:
            return XK_Right;
        case 0x28:
            return XK_Down;
        case 0x2D:
            return XK_Insert;
        case 0x2E:
            return XK_Delete;
        default:
            return NoSymbol;
    }
}

// The caller can use 0 for "none" because X key codes start at 8.
KeyCode unassigned_keycode(Display* display) {
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    if (max_code < min_code) return 0;
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!map) return 0;
    KeyCode found = 0;
    for (int code = max_code; code >= min_code && found == 0; --code) {
        // The map is one flat array with per_code symbols for each key code: with min_code 8 and
        // per_code 7, code 10 starts at index 14.
        const KeySym* row = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
        bool empty = true;
        for (int i = 0; i < per_code && empty; ++i) empty = row[i] == NoSymbol;
        if (empty) found = static_cast<KeyCode>(code);
    }
    XFree(map);
    return found;
}

std::expected<void, std::string> XTestInput::send_keys(std::span<const KeyEvent> events) {
    std::lock_guard lock(mutex_);
    if (!tried_) {
        tried_ = true;
        display_ = open_display();
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        has_xtest_ = display_ && XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor);
    }
    Display* d = display_.get();
    if (!d) return std::unexpected(std::string("no X display"));
    if (!has_xtest_) return std::unexpected(std::string("the X server has no XTest extension"));
    for (const auto& e : events) {
        if (e.vk == platform::kKeyMarker) {
            // The search asks for the whole keymap, so its result is kept, including 0, after
            // which marker events are dropped without an error.
            if (marker_keycode_ < 0) marker_keycode_ = unassigned_keycode(d);
            if (marker_keycode_ > 0)
                XTestFakeKeyEvent(d, static_cast<unsigned>(marker_keycode_), e.up ? False : True, CurrentTime);
            continue;
        }
        KeySym sym = keysym_of_vk(e.vk);
        // Keys without a symbol or without a place in the keymap are skipped; the rest of the
        // batch still goes out.
        if (sym == NoSymbol) continue;
        KeyCode code = XKeysymToKeycode(d, sym);
        // Layouts with AltGr often put ISO_Level3_Shift on the right Alt key, and then Alt_R has
        // no key code.
        if (code == 0 && sym == XK_Alt_R) code = XKeysymToKeycode(d, XK_ISO_Level3_Shift);
        if (code == 0) continue;
        XTestFakeKeyEvent(d, code, e.up ? False : True, CurrentTime);
    }
    // Waits until the server has processed the requests; False keeps events already queued.
    XSync(d, False);
    return {};
}

}  // namespace tovik::platform::linux_desktop
