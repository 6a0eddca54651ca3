// sway's IPC on a sway desktop: the focused window with its process and where its content lies, and the
// focused control's caret moved from window to screen coordinates with it (Wayland's accessibility
// interface reports the caret within its window).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/focus.h"
#include "platform/sway_tree.h"

namespace tovik::platform::linux_desktop {

// Asks sway at the socket `socket_path` (SWAYSOCK) for its tree, waiting at most 300 ms in all; none when
// sway can't be reached, doesn't answer in time, answers more than 64 MiB, or no window has the focus.
// Any thread (a connection per call).
std::optional<SwayWindow> sway_focused_window(const std::string& socket_path);

// A focus reader whose caret is in screen coordinates on sway: the inner reader's caret plus the
// focused window's content origin. Thread-safe as the inner reader is.
class SwayCaretFocus : public FocusReader {
public:
    SwayCaretFocus(std::shared_ptr<FocusReader> inner, std::string socket_path)
        : inner_(std::move(inner)), socket_path_(std::move(socket_path)) {}
    void watch() override { inner_->watch(); }
    std::optional<FocusedControl> focused_control(int pid) override;
    std::optional<ScreenRect> window_caret() override { return inner_->window_caret(); }

private:
    std::shared_ptr<FocusReader> inner_;
    std::string socket_path_;
};

}  // namespace tovik::platform::linux_desktop
