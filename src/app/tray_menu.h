// The tray menu: its items and what choosing one does.
#pragma once

#include <array>
#include <string_view>

#include "app/app.h"

namespace tovik::app {

struct TrayItem {
    std::string_view id;
    std::string_view text;
};

// In menu order. "Check for Updates…" ends in U+2026.
inline constexpr std::array<TrayItem, 3> kTrayItems{{
    {"open", "Open Tovik"},
    {"updates", "Check for Updates\u2026"},
    {"quit", "Quit Tovik"},
}};

inline constexpr std::string_view kTrayTooltip = "Tovik";

// A menu choice by item id: "open" shows the main window, "updates" opens the updates panel and
// checks, "quit" ends the program with code 0; any other id does nothing. Main thread.
void on_tray_menu(const AppHandle& app, std::string_view id);

// Shows the main window, sends "go" with ["settings", "basic"] to it and starts an update check.
void open_updates_and_check(const AppHandle& app);

}  // namespace tovik::app
