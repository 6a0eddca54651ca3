/*
 * Checks, with one table, which way of pasting a window gets from its class and its accessibility
 * role.
 */
#include "platform/linux/terminals.h"

#include <gtest/gtest.h>

namespace tovik::platform::linux_desktop {
namespace {

TEST(Terminals, PasteByWindowClassAndRole) {
    struct Case {
        const char *window_class, *role;
        TerminalPaste paste;
    };
    // The rows also fix the precedence: UXTerm stays CopyOnly although its role is "terminal", so
    // a listed class wins over the role, which decides for unlisted ones such as SomeVteApp. The
    // class must match as a whole, since "xterm-like" is no terminal.
    const Case cases[] = {
        {"Gnome-terminal", "terminal", TerminalPaste::CtrlShiftV},
        {"Xfce4-terminal", "", TerminalPaste::CtrlShiftV},
        {"konsole", "", TerminalPaste::CtrlShiftV},
        {"kitty", "", TerminalPaste::CtrlShiftV},
        {"Alacritty", "", TerminalPaste::CtrlShiftV},
        {"Tilix", "", TerminalPaste::CtrlShiftV},
        {"Terminator", "", TerminalPaste::CtrlShiftV},
        {"Sakura", "terminal", TerminalPaste::CtrlShiftV},
        {"SomeVteApp", "terminal", TerminalPaste::CtrlShiftV},  // the VTE family by its role
        {"XTerm", "", TerminalPaste::CopyOnly},
        {"UXTerm", "terminal", TerminalPaste::CopyOnly},
        {"firefox", "entry", TerminalPaste::NotATerminal},
        {"Text_target", "text", TerminalPaste::NotATerminal},
        {"", "", TerminalPaste::NotATerminal},
        {"xterm-like", "", TerminalPaste::NotATerminal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_paste_of(c.window_class, c.role), c.paste) << c.window_class << " / " << c.role;
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
