// Start-up: the command line, the setup step that brings the subsystems up in order, and the exit.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace tovik::app {

// The running version: the build's project version.
inline constexpr std::string_view kVersion = TOVIK_VERSION;

// True when any argument is exactly "--background".
bool started_at_login(const std::vector<std::string>& args);

// The start log line: "Tovik {version} starting", with " at login" when at login.
std::string start_line(std::string_view version, bool at_login);

// The part of the setup that runs after the main window's first paint; an error ends the start.
using SetupRest = std::function<std::expected<void, std::string>()>;

// What setup asks of the web-view shell. Each creation answers an error text on failure.
// `after_first_paint(main_shown, rest)` runs `rest` on the main thread: at once when setup did not
// show the main window, else once the main window has painted for the first time. It answers rest's
// outcome when rest ran at once, success when rest waits (its later failure then ends the start as a
// failed setup does).
struct SetupShell {
    std::function<std::expected<void, std::string>()> create_chip_window;
    std::function<std::expected<void, std::string>()> create_notice_window;
    std::function<std::expected<void, std::string>()> build_tray;
    std::function<std::expected<void, std::string>(bool main_shown, SetupRest rest)> after_first_paint;
};

// What setup starts of the subsystems: the threads "keyboard", "engine" and "mics", the speech
// model's install or load on its own thread, the settings sync (its state and the thread "sync"), the
// to-dos (the look back at recent history and the "reminders" thread), the thread "google", the
// "moments" thread, and the updater's thread "updates" (whether this start was at login; error
// "updates thread: {system error}").
struct SetupSubsystems {
    std::function<void(const AppHandle&)> start_dictation;
    std::function<void(const AppHandle&)> start_speech_model;
    std::function<void(const AppHandle&)> start_sync;
    std::function<void(const AppHandle&)> start_todos;
    std::function<void(const AppHandle&)> start_google;
    std::function<void(const AppHandle&)> start_moments;
    std::function<std::expected<void, std::string>(const AppHandle&, bool at_login)> start_updater;
};

// The setup step: runs once on the main thread when the shell's loop is ready and the main window
// exists (hidden). `args` is the process's argument list, program path first. It shows the main
// window (unless the start stays hidden) and listens to deep links and "start anyway"; the speech
// model, the local model, the sync, the to-dos, Google, the moments and the updater start in that
// order after the main window's first paint (`after_first_paint`). An error names the step that
// failed; nothing after it has run. A part of `shell` or `subsystems` left empty, or a part of the
// application left unwired once the side windows exist, fails the start ("not wired: ...").
std::expected<void, std::string> setup_app(const AppHandle& app, const std::vector<std::string>& args,
                                           const SetupShell& shell, const SetupSubsystems& subsystems);

// The exit event of the shell's loop, and only that: main thread, before the process ends.
void on_exit_event(const AppHandle& app);

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it. False when the thread
// could not be created (the body has not run).
bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& body);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace tovik::app
