/*
 * Describes the window in front by asking the X server for window properties and /proc for the
 * process behind it. window() picks a window first, from the root's active-window property or else
 * from the input focus, and then fills in kind, title, class, process id and program file one by
 * one, leaving a field at its default when its source is absent. The display connection is opened
 * once and shared under the mutex. The elevation checks use only /proc and user ids, so they need
 * neither the display nor the lock.
 */
#include "platform/linux/foreground_ewmh.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/terminals.h"

namespace tovik::platform::linux_desktop {

namespace {

// Raw bytes of a window property of the given type (AnyPropertyType for any); none when absent.
std::optional<std::vector<unsigned char>> property_bytes(Display* d, Window w, Atom prop, Atom type,
                                                         int* format_out = nullptr,
                                                         unsigned long* items_out = nullptr) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data) != Success ||
        actual == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    // Xlib hands out 32-bit items as longs, so the byte count follows the C type, not the format:
    // two such items take 16 bytes where long has 8.
    std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    std::vector<unsigned char> bytes(data, data + items * unit);
    if (data) XFree(data);
    if (format_out) *format_out = format;
    if (items_out) *items_out = items;
    return bytes;
}

// The 32-bit items of a property (each held in a long by Xlib).
std::vector<unsigned long> property_longs(Display* d, Window w, Atom prop, Atom type) {
    int format = 0;
    unsigned long items = 0;
    auto bytes = property_bytes(d, w, prop, type, &format, &items);
    std::vector<unsigned long> out;
    // An absent property and one of another item size both give an empty list, so callers need
    // only test for empty.
    if (!bytes || format != 32) return out;
    const auto* values = reinterpret_cast<const long*>(bytes->data());
    for (unsigned long i = 0; i < items; ++i) out.push_back(static_cast<unsigned long>(values[i]));
    return out;
}

// The type doesn't matter here; that the property exists is the whole test.
bool has_wm_state(Display* d, Window w) {
    return property_bytes(d, w, atom(d, "WM_STATE"), AnyPropertyType).has_value();
}

// The client window at or below w (the one the window manager manages, holding WM_STATE); w itself
// when none is found within a few levels.
Window client_window(Display* d, Window w, int depth = 0) {
    if (has_wm_state(d, w)) return w;
    // The search covers w and three levels below it, which bounds the number of server round
    // trips. None tells window() to keep the top-level window instead.
    if (depth >= 3) return None;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        // XQueryTree lists children from bottom to top, so walking backwards tries the uppermost
        // window first.
        for (unsigned int i = count; i-- > 0 && found == None;) found = client_window(d, children[i], depth + 1);
    }
    if (children) XFree(children);
    return found;
}

// The top-level window (a child of the root) that holds w.
Window top_level(Display* d, Window w) {
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // Climbs one parent per round trip until the parent is the root; the bound keeps the walk
    // finite.
    for (int i = 0; i < 64; ++i) {
        if (!XQueryTree(d, w, &root_return, &parent, &children, &count)) return None;
        // Only the parent is of use, but Xlib allocates the child list on each query and it must
        // be freed each time.
        if (children) XFree(children);
        children = nullptr;
        if (parent == root_return || parent == None) return w;
        w = parent;
    }
    return w;
}

// Prefers the UTF-8 title and turns to the older WM_NAME, converted from its own encoding, only
// when the first is absent.
std::string window_title(Display* d, Window w) {
    if (auto name = property_bytes(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING")))
        return std::string(name->begin(), name->end());
    XTextProperty text{};
    std::string out;
    if (XGetWMName(d, w, &text) && text.value) {
        char** list = nullptr;
        int count = 0;
        // A positive result counts characters that could not be converted, so the text is still
        // usable; only negative values are errors. The first string of the list is taken.
        if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list && count > 0) out = list[0];
        if (list) XFreeStringList(list);
        XFree(text.value);
    }
    return out;
}

std::string read_link(const std::string& path) {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink adds no terminator and cuts long targets silently, so a completely filled buffer
    // may hold a shortened path and is treated as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

ForegroundWindow EwmhForeground::window() {
    std::lock_guard lock(mutex_);
    if (!tried_) {
        // Set before the attempt, so a failed open is not repeated: later calls return the empty
        // answer at once.
        tried_ = true;
        display_ = open_display();
    }
    ForegroundWindow out;
    Display* d = display_.get();
    if (!d) return out;
    Window root = DefaultRootWindow(d);

    Window w = None;
    auto active = property_longs(d, root, atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active.empty()) w = active[0];
    if (w == None) {
        // No window manager answers: the window holding the input focus.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        // None and PointerRoot are special focus values, not windows, and the root is no
        // application.
        if (focus != None && focus != PointerRoot && focus != root) {
            // The focus may sit on an inner widget or a frame, so the code climbs to the top and
            // then looks down for the managed client.
            Window top = top_level(d, focus);
            Window client = top == None ? None : client_window(d, top);
            w = client != None ? client : top;
        }
    }
    if (w == None) return out;

    out.kind = WindowKind::Normal;
    // A window may list several types; others leave the kind as it is, and when both of these
    // occur the later one wins.
    for (unsigned long type : property_longs(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
        if (type == atom(d, "_NET_WM_WINDOW_TYPE_DESKTOP"))
            out.kind = WindowKind::Desktop;
        else if (type == atom(d, "_NET_WM_WINDOW_TYPE_DOCK"))
            out.kind = WindowKind::Panel;
    }
    out.title = window_title(d, w);
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class) out.window_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    // A window of a program on another machine carries that machine's process id: not ours to read.
    bool local = true;
    // A window without this property counts as local.
    if (auto machine = property_bytes(d, w, XA_WM_CLIENT_MACHINE, AnyPropertyType)) {
        // The zeroed buffer and the size less one keep the name terminated even if gethostname
        // cuts it.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string name(machine->begin(), machine->end());
        while (!name.empty() && name.back() == '\0') name.pop_back();
        local = name == host;
    }
    auto pid = property_longs(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL);
    // The property is set by the client itself, so the value is checked to be a positive number
    // that fits an int before the cast.
    if (local && !pid.empty() && pid[0] > 0 && pid[0] < (1UL << 31)) {
        out.pid = static_cast<int>(pid[0]);
        out.exe_path = program_file_of(out.pid);
    }
    return out;
}

std::string program_file_of(int pid) {
    if (pid <= 0) return {};
    return read_link("/proc/" + std::to_string(pid) + "/exe");
}

// For a line "Uid: 1000 0 0 0" the result is 0, the second number. The first "Uid:" line decides:
// if it can't be parsed, the search ends with none.
std::optional<unsigned long> effective_uid_of_status(std::string_view text) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.starts_with("Uid:")) continue;
        std::istringstream in{std::string(line.substr(4))};
        unsigned long real = 0, effective = 0;
        if (in >> real >> effective) return effective;
        return std::nullopt;
    }
    return std::nullopt;
}

Elevation EwmhForeground::process_elevation(int pid) {
    if (pid <= 0) return Elevation::Unknown;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return Elevation::Unknown;
    std::stringstream text;
    text << in.rdbuf();
    auto uid = effective_uid_of_status(text.str());
    if (!uid) return Elevation::Unknown;
    // Any difference counts, not only root: with this program at 1000, a process at 0 or at 1001
    // gives Yes, and one at 1000 gives No.
    return *uid == static_cast<unsigned long>(::geteuid()) ? Elevation::No : Elevation::Yes;
}

Elevation EwmhForeground::self_elevation() { return ::geteuid() == 0 ? Elevation::Yes : Elevation::No; }

// The decision rests on the window class and focused role alone; no X request is made, so no lock
// is taken.
PasteKeys EwmhForeground::paste_keys(const ForegroundWindow& window, std::string_view focused_role) {
    return paste_keys_of_class(window.window_class, focused_role);
}

}  // namespace tovik::platform::linux_desktop
