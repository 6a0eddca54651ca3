/*
 * Answers questions about the user's session from the X server, from logind on the system bus and
 * from the accessibility launcher on the session bus. The X queries share one connection, opened
 * on first use and guarded by `mutex_`, while waiting for input has a second connection and lock,
 * so a long wait doesn't hold up the others. Turning accessibility on also goes on to publish that
 * bus's address on the root window. A source that can't be reached reads as unknown or as false,
 * depending on the question.
 */
#include "platform/linux/session_x11.h"

#include <X11/Xatom.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/sync.h>
#include <gio/gio.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"

namespace tovik::platform::linux_desktop {

namespace {

// A window's property as X keeps it, up to MOST items of FORMAT bits (8: bytes, 32: longs); none when
// it is missing or of another type or format.
template <class Item>
std::optional<std::vector<Item>> property_items(Display* d, Window w, Atom prop, Atom type, long most, int format) {
    Atom actual = None;
    int actual_format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units whatever the format: a `most` of 1 gives one item at
    // format 32, but 4096 lets through up to 16384 bytes at format 8.
    if (XGetWindowProperty(d, w, prop, 0, most, False, type, &actual, &actual_format, &items, &after, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<Item>> out;
    // A missing property is still a Success, with type None and format 0, so only this check tells
    // it from a real value. Xlib hands format 32 items over as longs, also where a long has 64
    // bits, hence `unsigned long` as the Item there.
    if (data && actual == type && actual_format == format) {
        const auto* first = reinterpret_cast<const Item*>(data);
        out.emplace(first, first + items);
    }
    if (data) XFree(data);
    return out;
}

// The first item of a window or atom list property; none when it is missing.
std::optional<unsigned long> first_long(Display* d, Window w, Atom prop, Atom type) {
    const auto items = property_items<unsigned long>(d, w, prop, type, 1, 32);
    if (!items || items->empty()) return std::nullopt;
    return items->front();
}

// Looks for one atom among the first 1024 of a list property; a missing property has format 0 and
// so reads as not found.
bool has_atom(Display* d, Window w, Atom prop, Atom wanted) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, XA_ATOM, &actual, &format, &items, &after, &data) != Success) {
        return false;
    }
    bool found = false;
    if (data && format == 32) {
        const auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i) found = found || atoms[i] == wanted;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

// The caller must hold `mutex_`. The attempt is noted before opening, so a failed one isn't
// repeated and this object then stays without a display.
Display* X11Session::display() {
    if (!tried_) {
        tried_ = true;
        display_ = open_display();
    }
    return display_.get();
}

std::optional<std::uint64_t> X11Session::idle_seconds() {
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<std::uint64_t> idle;
    // The server counts milliseconds and the division drops the rest: 1999 gives 1, and anything
    // under a second gives 0.
    if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) idle = info->idle / 1000;
    XFree(info);
    return idle;
}

bool X11Session::wait_for_input(std::chrono::milliseconds at_most) {
    // Held for the whole wait, so simultaneous callers queue up; `until` is set only after the
    // lock is taken, and a second caller can therefore block for longer than its own `at_most`.
    std::lock_guard lock(wait_mutex_);
    if (!wait_tried_) {
        wait_tried_ = true;
        wait_display_ = open_display();
    }
    Display* d = wait_display_.get();
    if (!d) return false;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XSyncQueryExtension(d, &event_base, &error_base) || !XSyncInitialize(d, &major, &minor)) return false;
    std::optional<XSyncCounter> idle;
    int count = 0;
    if (XSyncSystemCounter* counters = XSyncListSystemCounters(d, &count)) {
        // The counter is known only by its name in the server's list. Its id is copied out because
        // the list, names included, is freed right after.
        for (int i = 0; i < count && !idle; ++i)
            if (counters[i].name && std::strcmp(counters[i].name, "IDLETIME") == 0) idle = counters[i].counter;
        XSyncFreeSystemCounterList(counters);
    }
    if (!idle) return false;
    // Fires when the server's idle time is below one second: at once after recent input, else at the
    // next key or pointer movement (the counter falls back to zero).
    XSyncAlarmAttributes attributes{};
    attributes.trigger.counter = *idle;
    attributes.trigger.value_type = XSyncAbsolute;
    attributes.trigger.test_type = XSyncNegativeComparison;
    XSyncIntToValue(&attributes.trigger.wait_value, 1000);
    // With a zero delta the alarm fires once and then goes inactive, which is enough since the
    // first event ends the wait.
    XSyncIntToValue(&attributes.delta, 0);
    attributes.events = True;
    const XSyncAlarm alarm = XSyncCreateAlarm(
        d, XSyncCACounter | XSyncCAValueType | XSyncCATestType | XSyncCAValue | XSyncCADelta | XSyncCAEvents,
        &attributes);
    XFlush(d);
    bool input = false;
    const auto until = std::chrono::steady_clock::now() + at_most;
    while (!input) {
        // Events Xlib has already read into its queue no longer make the socket readable, so the
        // queue is emptied before each poll; otherwise the poll could sleep on an alarm that has
        // already arrived.
        while (!input && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == event_base + XSyncAlarmNotify)
                input = reinterpret_cast<XSyncAlarmNotifyEvent*>(&event)->alarm == alarm;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (input || left.count() <= 0) break;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // The extra millisecond makes up for the truncation above: with 249.6 ms left, `left` is
        // 249 and the poll gets 250, so a full timeout ends past `until`. Its result isn't needed,
        // as the loop looks at the queue and the clock again either way.
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
    // Each call creates its own alarm on a connection that stays open, so without this they would
    // pile up in the server.
    XSyncDestroyAlarm(d, alarm);
    XSync(d, True);  // drops whatever the alarm sent after the wait
    return input;
}

bool X11Session::screen_saver_on() {
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return false;
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return false;
    // The state is read only after a successful query, since `info` isn't filled in otherwise. A
    // disabled screen saver counts as not on.
    const bool on = XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) && info->state == ScreenSaverOn;
    XFree(info);
    return on;
}

bool X11Session::locked() {
    // logind's session of this process: LockedHint. No system bus or no logind: not locked.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    // The bus is GLib's shared connection, so this gives up one reference and doesn't close it;
    // the reply stays valid without it.
    g_object_unref(bus);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The property arrives wrapped in a variant, so its type is checked before it is read as a
    // boolean; another type counts as not locked.
    const bool locked = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

namespace {

constexpr const char* kA11yBus = "org.a11y.Bus";
constexpr const char* kA11yPath = "/org/a11y/bus";
constexpr const char* kA11yStatus = "org.a11y.Status";
// Applies to each call, not to a whole operation: turning the switch on can make three in a row
// (set it, read it back, get the address) and so wait about three seconds for answers.
constexpr int kA11yTimeoutMs = 1000;

}  // namespace

std::optional<bool> X11Session::accessibility_on() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kA11yBus, kA11yPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kA11yStatus, "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kA11yTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> on;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value) != FALSE;
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return on;
}

std::expected<void, std::string> X11Session::turn_accessibility_on() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::unexpected(std::string("there is no session bus"));
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kA11yBus, kA11yPath, "org.freedesktop.DBus.Properties", "Set",
                                    g_variant_new("(ssv)", kA11yStatus, "IsEnabled", g_variant_new_boolean(TRUE)),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kA11yTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string why = error && error->message ? error->message : "no answer";
        if (error) g_error_free(error);
        return std::unexpected("the desktop's accessibility switch can't be set (" + core::log_safe(why) + ")");
    }
    g_variant_unref(reply);
    // The result is left out on purpose of the return value: the switch is set by now, and success
    // here doesn't promise that the address was published.
    share_accessibility_bus();
    return {};
}

namespace {

// The accessibility bus's address from the launcher; none without one.
std::optional<std::string> a11y_bus_address() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kA11yBus, kA11yPath, kA11yBus, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, kA11yTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    // `&s` borrows the text from the reply, so it has to be copied into `address` before the reply
    // is released.
    g_variant_get(reply, "(&s)", &text);
    std::optional<std::string> address;
    if (text && *text) address = text;
    g_variant_unref(reply);
    return address;
}

// A STRING property of the window; none when it is missing.
std::optional<std::string> string_property(Display* d, Window w, Atom prop) {
    const auto bytes = property_items<char>(d, w, prop, XA_STRING, 4096, 8);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

bool X11Session::share_accessibility_bus() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return false;
    const auto on = accessibility_on();
    if (!on || !*on) return false;
    const auto address = a11y_bus_address();
    if (!address) return false;
    // Taken only after the D-Bus calls, which can each wait up to a second, so that they don't
    // block the other X queries.
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return false;
    const Atom prop = atom(d, "AT_SPI_BUS");
    const Window root = DefaultRootWindow(d);
    // `address` holds a value here, so a missing property compares unequal and gets written.
    if (string_property(d, root, prop) == address) return true;
    XChangeProperty(d, root, prop, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(address->data()), static_cast<int>(address->size()));
    XSync(d, False);
    // XChangeProperty reports no result of its own, so the property is read back once the server
    // has handled the write, and only a match counts as shared.
    const bool shared = string_property(d, root, prop) == address;
    if (shared) core::log_line("accessibility: the bus is named on the display for Qt applications");
    return shared;
}

bool X11Session::busy() {
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return false;
    const auto active = first_long(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // Window id 0 means that no window is active, so there is none whose state could be asked for.
    if (!active || *active == 0) return false;
    return has_atom(d, static_cast<Window>(*active), atom(d, "_NET_WM_STATE"), atom(d, "_NET_WM_STATE_FULLSCREEN"));
}

}  // namespace tovik::platform::linux_desktop
