// Compositors that give AT-SPI's caret only in window coordinates: the caret moved onto the screen by the
// origin of the window in front, as the compositor tells it (sway's IPC, KWin's script).
#pragma once

#include <optional>

#include "platform/focus.h"

namespace tovik::platform::linux_desktop {

// `control` (of process `pid`, 0 for any) with its caret moved by `window`'s origin (x, y); the caret is
// dropped when the window isn't known or belongs to another process: no caret to place by then.
template <typename Window>
std::optional<FocusedControl> caret_on_screen(std::optional<FocusedControl> control, int pid,
                                              const std::optional<Window>& window) {
    if (!control || !control->caret_char) return control;
    if (!window || (pid != 0 && window->pid != pid)) {
        control->caret_char.reset();
        return control;
    }
    control->caret_char->x += window->x;
    control->caret_char->y += window->y;
    return control;
}

}  // namespace tovik::platform::linux_desktop
