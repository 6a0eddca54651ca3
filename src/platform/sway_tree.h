// The focused window in sway's layout tree (the answer to its IPC request GET_TREE): its process, app
// id, title and where its content lies on the screen, and the IPC's message frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::platform {

struct SwayWindow {
    int pid = 0;
    std::string app_id;  // the Wayland app id; an X11 window's class under XWayland
    std::string title;
    // The window's content (rect plus window_rect) in layout pixels.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The focused window of a tree: the node marked focused that is a window ("con" or "floating_con" with
// a process id above 0). None when the focus is on an output or workspace, or the text isn't one JSON
// value (nesting deeper than the JSON readers' limit refused). Members of the wrong type count as
// missing.
std::optional<SwayWindow> focused_sway_window(std::string_view tree_json);

// The IPC message frame: "i3-ipc", the payload's length and the message type (both 32-bit, host byte
// order), then the payload.
inline constexpr std::string_view kSwayIpcMagic = "i3-ipc";
inline constexpr std::uint32_t kSwayGetTree = 4;
std::string sway_ipc_frame(std::uint32_t type, std::string_view payload);
// The payload length and message type of a reply's 14-byte header; none when the magic is wrong.
struct SwayIpcHeader {
    std::uint32_t length = 0;
    std::uint32_t type = 0;
};
std::optional<SwayIpcHeader> sway_ipc_header(std::string_view header);

}  // namespace tovik::platform
