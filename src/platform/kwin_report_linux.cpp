/*
 * Builds the script that KWin runs and checks the reports it sends back. kwin_script_text puts
 * four D-Bus names in front of a fixed script body; the running script sends its JSON text by
 * callDBus, and parse_kwin_report turns such text into a KwinReport. Reading is all or nothing:
 * one member of the wrong type or out of range rejects the whole report, while a missing member
 * keeps its default.
 */
#include "platform/kwin_report.h"

#include <cmath>
#include <cstdint>

#include "core/json.h"

namespace tovik::platform {

namespace {

// A member that must be a text when present; false when it has another type.
bool read_text(const core::Json& object, std::string_view key, std::string& out) {
    const core::Json* value = core::json_member(object, key);
    // Absent is not an error: `out` keeps what the caller put there, so a report without "caption"
    // has an empty title.
    if (!value) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// A member that must be a finite number when present; false when it isn't.
bool read_number(const core::Json& object, std::string_view key, double& out) {
    const core::Json* value = core::json_member(object, key);
    if (!value) return true;
    if (!value->is_number()) return false;
    out = value->get<double>();
    return std::isfinite(out);
}

bool names_ok(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || c == ':' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// `follow` disconnects the previously watched window before connecting the new one, so that moves
// of a window no longer active send no reports. The last line calls it once at load, which reports
// the window already active then.
constexpr std::string_view kScriptBody = R"js(
function activeWindow() {
    return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
}
function report() {
    var w = activeWindow();
    var out = {};
    if (w) {
        var g = w.clientGeometry || w.frameGeometry;
        out = {
            "class": String(w.resourceClass || ""),
            "caption": String(w.caption || ""),
            "pid": Number(w.pid) > 0 ? Number(w.pid) : 0,
            "x": g ? Number(g.x) : 0,
            "y": g ? Number(g.y) : 0,
            "width": g ? Number(g.width) : 0,
            "height": g ? Number(g.height) : 0
        };
    }
    callDBus(service, path, iface, method, JSON.stringify(out));
}
var watched = null;
function follow(w) {
    if (watched && watched.frameGeometryChanged) {
        try { watched.frameGeometryChanged.disconnect(report); } catch (e) {}
    }
    watched = w || null;
    if (watched && watched.frameGeometryChanged) watched.frameGeometryChanged.connect(report);
    report();
}
(workspace.windowActivated || workspace.clientActivated).connect(follow);
follow(activeWindow());
)js";

}  // namespace

std::optional<KwinReport> parse_kwin_report(std::string_view json) {
    auto value = core::json_from_slice(json);
    if (!value || !value->is_object()) return std::nullopt;
    KwinReport report;
    if (value->empty()) return report;
    KwinWindow w;
    double pid = 0;
    if (!read_text(*value, "class", w.window_class) || !read_text(*value, "caption", w.title) ||
        !read_number(*value, "pid", pid) || !read_number(*value, "x", w.x) || !read_number(*value, "y", w.y) ||
        !read_number(*value, "width", w.width) || !read_number(*value, "height", w.height))
        return std::nullopt;
    // Checked before the cast, since converting a double outside int's range is undefined.
    // 2147483647 passes; 2147483648, -1 and 12.5 are rejected.
    if (pid < 0 || pid > double((std::int64_t{1} << 31) - 1) || pid != std::floor(pid)) return std::nullopt;
    w.pid = static_cast<int>(pid);
    report.active = std::move(w);
    return report;
}

std::optional<std::string> kwin_script_text(std::string_view bus_name, std::string_view object_path,
                                            std::string_view interface, std::string_view method) {
    for (auto name : {bus_name, object_path, interface, method})
        if (!names_ok(name)) return std::nullopt;
    // The names hold no quote or backslash, so they stand in the script's text as they are.
    std::string text = "// Tells Tovik which window is active.\n";
    // The body reads these four variables in callDBus, so their names here must match those used
    // there.
    text += "var service = \"" + std::string(bus_name) + "\";\n";
    text += "var path = \"" + std::string(object_path) + "\";\n";
    text += "var iface = \"" + std::string(interface) + "\";\n";
    text += "var method = \"" + std::string(method) + "\";\n";
    text += kScriptBody;
    return text;
}

}  // namespace tovik::platform
