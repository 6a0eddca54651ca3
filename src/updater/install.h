// Installing a staged update: the safe-moment rule, the install with its relaunch record, and the
// install on quit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/main_window.h"
#include "updater/runtime.h"

namespace tovik::updater {

// What the safe-moment rule looks at, gathered at one moment.
struct MomentFacts {
    std::optional<std::uint64_t> now;  // Unix seconds; none for a clock before 1970
    bool auto_install = true;          // the setting autoInstallUpdates
    std::uint64_t since = 0;           // when the staged version was first stored
    bool at_login = false;             // started at login and no zib since
    bool window_visible = false;       // the main window is on screen
    ZibPhase phase = ZibPhase::None;
    std::uint64_t last_zib_end = 0;
    std::uint64_t idle_seconds = 0;  // since the last keyboard or mouse input
    bool locked = false;             // the session is locked
    bool screen_saver = false;       // the screen saver is showing
};

// Whether now is a safe moment to install by itself; the reason's suffix when it is ("" when the user
// stepped away, " while locked", " at login"). Pure.
std::optional<std::string> safe_moment(const MomentFacts& facts);

// The safe-moment rule with the facts as they are now; installs (and ends the program) when it holds.
// Never when install_waits_for_user(): such an update waits for Install. `reason` is "idle" or
// "downloaded". The "updates" thread and the check.
void maybe_auto_install(const core::MainWindowHandle& main_window, std::string_view reason);

// Installs the held update unless a zib is under way: writes relaunch.json, logs "update: installing
// ({reason}) and relaunching", verifies the installer again, installs it (the package manager) or
// starts it (an installer of its own) and ends the program. A failure (the prompt refused, the package
// manager's complaint) logs "update install: {}", deletes relaunch.json, sets the failed flag and sends
// "update-state"; the running version goes on. When no password prompt could be shown, it also keeps
// hand_install_command(staged package) for the page (set_hand_install) and logs "update {version} can
// be installed by hand: {command}".
void install_and_relaunch(const core::MainWindowHandle& main_window, std::string_view reason, bool show_window);

// From the exit handling: installs the held update whatever the zib does; a failure is only logged.
// When install_waits_for_user() nothing is installed (nobody asked for a password prompt on the way
// out): it logs "update {version} waits for Install (installing asks for the administrator's password)".
void install_on_quit();

// What a staged update waits for when install_waits_for_user(), for the log: "Install (installing asks
// for the administrator's password)".
inline constexpr std::string_view kWaitsForInstall = "Install (installing asks for the administrator's password)";

// The terminal command that installs a package file as the administrator: "sudo apt install {path}",
// the path quoted for a POSIX shell when it holds anything but letters, digits and "_./+,:@%=-" (single
// quotes, a quote inside written '\'').
std::string hand_install_command(const std::filesystem::path& package);

// The very end of the program, after its exit handling: when the package manager installed an update
// in this run, the installed program replaces this process (started with no arguments, it reads
// relaunch.json). Returns only when it did not: nothing installed, or "update: couldn't start the new
// version ({})" logged.
void start_installed_version();

// Where a verified installer is written before it is installed or started: Updates/installer.deb in
// the data folder (Updates/installer on Windows).
std::filesystem::path installer_run_path();

}  // namespace tovik::updater
