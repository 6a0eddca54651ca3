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

// In menu order. "Check for Updates…" ends in U+2026. "install" shows only while an update waits,
// with the text Windows::show_tray_install gives it.
inline constexpr std::array<TrayItem, 4> kTrayItems{{
    {"open", "Open Tovik"},
    {"install", "Install Update"},
    {"updates", "Check for Updates\u2026"},
    {"quit", "Quit Tovik"},
}};

inline constexpr std::string_view kTrayTooltip = "Tovik";

// A menu choice by item id: "open" shows the main window, "install" installs the staged update
// (updater::press_install, on a worker: the package manager may ask for the administrator's password
// now), "updates" opens the updates panel and checks, "quit" ends the program with code 0; any other
// id does nothing. Main thread.
void on_tray_menu(const AppHandle& app, std::string_view id);

// Shows the main window, sends "go" with ["settings", "basic"] to it and starts an update check.
void open_updates_and_check(const AppHandle& app);

}  // namespace tovik::app
