/*
 * Picks the focused window out of sway's layout tree, and builds and reads the binary header of
 * its IPC messages. The search visits nodes until one is both marked focused and accepted as a
 * window, then copies out its details. Missing names and positions become empty or 0, but a
 * missing type or process id rules the node out.
 */
#include "platform/sway_tree.h"

#include <cstring>
#include <vector>

#include "core/json.h"

namespace tovik::platform {

namespace {

double number_member(const core::Json& object, std::string_view key) {
    const core::Json* value = core::json_member(object, key);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

std::optional<SwayWindow> window_of(const core::Json& node) {
    const std::string* type = core::json_text_member(node, "type");
    if (!type || (*type != "con" && *type != "floating_con")) return std::nullopt;
    const core::Json* pid = core::json_member(node, "pid");
    // The upper bound is 2147483647, so the cast to int below can't change the number.
    if (!pid || !pid->is_number_integer() || pid->get<std::int64_t>() <= 0 ||
        pid->get<std::int64_t>() > (std::int64_t{1} << 31) - 1)
        return std::nullopt;
    SwayWindow w;
    w.pid = static_cast<int>(pid->get<std::int64_t>());
    // An app_id that is text wins, even when empty; the class is looked at only without one.
    if (const std::string* app_id = core::json_text_member(node, "app_id")) {
        w.app_id = *app_id;
    } else if (const core::Json* props = core::json_member(node, "window_properties")) {
        if (const std::string* cls = core::json_text_member(*props, "class")) w.app_id = *cls;
    }
    if (const std::string* name = core::json_text_member(node, "name")) w.title = *name;
    const core::Json empty = core::Json::object();
    const core::Json* rect = core::json_member(node, "rect");
    const core::Json* inner = core::json_member(node, "window_rect");
    if (!rect) rect = &empty;
    if (!inner) inner = &empty;
    // The inner offset counts from the outer rect: rect x 100 and window_rect x 2 give 102. The
    // size is the inner one alone, so it is 0 without a window_rect.
    w.x = number_member(*rect, "x") + number_member(*inner, "x");
    w.y = number_member(*rect, "y") + number_member(*inner, "y");
    w.width = number_member(*inner, "width");
    w.height = number_member(*inner, "height");
    return w;
}

}  // namespace

std::optional<SwayWindow> focused_sway_window(std::string_view tree_json) {
    auto tree = core::json_from_slice(tree_json);
    if (!tree) return std::nullopt;
    // Depth-first without recursion: the reader already bounds the nesting.
    std::vector<const core::Json*> pending{&*tree};
    while (!pending.empty()) {
        const core::Json* node = pending.back();
        pending.pop_back();
        if (!node->is_object()) continue;
        // A focused node that isn't a window doesn't end the search; its children are still looked
        // at.
        if (core::json_true_member(*node, "focused")) {
            if (auto w = window_of(*node)) return w;
        }
        for (const char* children : {"floating_nodes", "nodes"}) {
            const core::Json* list = core::json_member(*node, children);
            if (!list || !list->is_array()) continue;
            // The last entry pushed is taken first, so pushing in reverse visits children in their
            // listed order, and nodes before floating_nodes.
            for (auto it = list->rbegin(); it != list->rend(); ++it) pending.push_back(&*it);
        }
    }
    return std::nullopt;
}

std::string sway_ipc_frame(std::uint32_t type, std::string_view payload) {
    std::string frame(kSwayIpcMagic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    frame.append(reinterpret_cast<const char*>(&length), sizeof length);
    frame.append(reinterpret_cast<const char*>(&type), sizeof type);
    frame.append(payload);
    return frame;
}

std::optional<SwayIpcHeader> sway_ipc_header(std::string_view header) {
    // The size must be exactly 14 bytes, which keeps both copies below inside the text.
    if (header.size() != kSwayIpcMagic.size() + 8 || !header.starts_with(kSwayIpcMagic)) return std::nullopt;
    SwayIpcHeader out;
    // Copied byte by byte, since the text needn't be aligned for a 32-bit read.
    std::memcpy(&out.length, header.data() + kSwayIpcMagic.size(), 4);
    std::memcpy(&out.type, header.data() + kSwayIpcMagic.size() + 4, 4);
    return out;
}

}  // namespace tovik::platform
