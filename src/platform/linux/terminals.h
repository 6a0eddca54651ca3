// Terminals on a Linux desktop: which windows are terminals, and how each takes a paste from the
// clipboard (terminals keep Ctrl+V for the programs running in them).
#pragma once

#include <string_view>

#include "platform/foreground.h"

namespace tovik::platform::linux_desktop {

enum class TerminalPaste {
    NotATerminal,  // an ordinary window: Ctrl+V
    CtrlShiftV,    // a terminal that pastes the clipboard on Ctrl+Shift+V (the VTE family, konsole, kitty, ...)
    CopyOnly,      // xterm: its paste keys take the middle-click selection, never the clipboard
};

// From the window's class (WM_CLASS, compared without letter case) and the focused control's
// accessibility role ("terminal" for the VTE family): the role decides when it names a terminal.
TerminalPaste terminal_paste_of(std::string_view window_class, std::string_view role);

// The keys that paste the clipboard into that window: terminal_paste_of as the platform's paste keys.
PasteKeys paste_keys_of_class(std::string_view window_class, std::string_view role);

}  // namespace tovik::platform::linux_desktop
