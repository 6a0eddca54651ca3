/*
 * Sorts a window by its class name, or else by the role of its focused control, into one of three
 * ways to paste, and turns that into the keys to press. The selection-only table is searched
 * first, then the Ctrl+Shift+V table, then the role is compared. A window that none of these
 * recognizes is taken for an ordinary one and gets Ctrl+V.
 */
#include "platform/linux/terminals.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovik::platform::linux_desktop {

namespace {

// Window classes of terminals that paste the clipboard on Ctrl+Shift+V.
constexpr std::array<std::string_view, 26> kCtrlShiftV = {"gnome-terminal",
                                                          "gnome-terminal-server",
                                                          "xfce4-terminal",
                                                          "konsole",
                                                          "kitty",
                                                          "alacritty",
                                                          "tilix",
                                                          "terminator",
                                                          "sakura",
                                                          "lxterminal",
                                                          "mate-terminal",
                                                          "guake",
                                                          "tilda",
                                                          "terminology",
                                                          "qterminal",
                                                          "roxterm",
                                                          "kgx",
                                                          "org.gnome.console",
                                                          "ptyxis",
                                                          "org.gnome.ptyxis",
                                                          "foot",
                                                          "footclient",
                                                          "org.wezfurlong.wezterm",
                                                          "wezterm",
                                                          "st",
                                                          "st-256color"};

// Terminals whose keys paste only the middle-click selection.
constexpr std::array<std::string_view, 2> kCopyOnly = {"xterm", "uxterm"};

// The sizes are compared first because std::equal walks `b` as far as `a` reaches and would read
// past a shorter one. Only whole names match: "XTerm" equals "xterm", but "st" doesn't match
// "st-256color".
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for negative values other than EOF,
               // and a plain char of a non-ASCII name can be negative.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// N is deduced from the argument, so tables of different lengths share this search.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view entry) { return same_letters(entry, name); });
}

}  // namespace

TerminalPaste terminal_paste_of(std::string_view window_class, std::string_view role) {
    // Comes before the role test, so an xterm stays CopyOnly even when its focused control has the
    // role "terminal".
    if (listed(kCopyOnly, window_class)) return TerminalPaste::CopyOnly;
    // The role catches terminals the table lacks: class "myterm" with role "Terminal" gives
    // CtrlShiftV, while the same class with an empty role falls through to NotATerminal.
    if (listed(kCtrlShiftV, window_class) || same_letters(role, "terminal")) return TerminalPaste::CtrlShiftV;
    return TerminalPaste::NotATerminal;
}

PasteKeys paste_keys_of_class(std::string_view window_class, std::string_view role) {
    // There is no default label, so a compiler that warns of unhandled enum values can point here
    // when one is added.
    switch (terminal_paste_of(window_class, role)) {
        case TerminalPaste::CtrlShiftV:
            return PasteKeys::CtrlShiftV;
        case TerminalPaste::CopyOnly:
            return PasteKeys::CopyOnly;
        case TerminalPaste::NotATerminal:
            break;
    }
    return PasteKeys::CtrlV;
}

}  // namespace tovik::platform::linux_desktop
