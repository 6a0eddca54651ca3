// KWin (KDE Plasma's compositor) tells which window is active through a small script of ours that it
// runs: the script's text, and the report it sends back over D-Bus on each activation change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::platform {

// The active window as KWin reports it. The geometry is the window's content (without KWin's frame) in
// the compositor's logical pixels.
struct KwinWindow {
    int pid = 0;               // 0 when KWin doesn't know it
    std::string window_class;  // the Wayland app id (resourceClass); an X11 window's class under XWayland
    std::string title;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One report of the script: the active window, or none when no window is active.
struct KwinReport {
    std::optional<KwinWindow> active;
};

// Reads a report: a JSON object with "class", "caption" (texts), "pid", "x", "y", "width", "height"
// (numbers); the empty object stands for no active window. None when the text isn't one JSON object, or a
// member has the wrong type, a pid outside 1..2^31-1 (0 for unknown) or a geometry that isn't finite.
std::optional<KwinReport> parse_kwin_report(std::string_view json);

// The script KWin runs: on each activation change, and when the active window moves or is resized, it
// calls `method` of `interface` at `object_path` of the bus name `bus_name` with one text argument, the
// report. Works with the scripting API of Plasma 5 (activeClient, clientActivated) and 6 (activeWindow,
// windowActivated). The names must be D-Bus names (letters, digits, '_', '-', '.', ':', '/'); none when
// one isn't.
std::optional<std::string> kwin_script_text(std::string_view bus_name, std::string_view object_path,
                                            std::string_view interface, std::string_view method);

}  // namespace tovik::platform
