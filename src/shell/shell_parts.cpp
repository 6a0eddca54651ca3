// The windows' options, the same on every system.
#include <utility>

#include "shell/shell.h"

namespace tovik::shell {

// Gives a borderless window that stays on top, takes no focus and is hidden, not destroyed, when
// closed. It isn't centred, and holding its page back is left to the caller.
WindowSpec side_window_spec(std::string label, std::string page, std::string title, int width, int height) {
    WindowSpec options;
    options.label = std::move(label);
    options.page = std::move(page);
    options.title = std::move(title);
    options.width = width;
    options.height = height;
    options.center = false;
    options.decorations = false;
    options.skip_taskbar = true;
    options.close_hides = true;
    options.transparent = true;
    options.always_on_top = true;
    options.focusable = false;
    return options;
}

// Everything but close_hides comes from the configuration. Fields not assigned here keep
// WindowSpec's defaults, so a new setting takes effect only once it is copied here.
WindowSpec main_window_spec(const WindowConfig& config) {
    WindowSpec options;
    options.label = config.label;
    options.page = config.url;
    options.title = config.title;
    options.width = config.width;
    options.height = config.height;
    options.min_width = config.min_width;
    options.min_height = config.min_height;
    options.center = config.center;
    options.decorations = config.decorations;
    options.close_hides = true;
    return options;
}

}  // namespace tovik::shell
