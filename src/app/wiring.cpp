/*
 * Connects the application object to its windows, its side surface and the threads of the
 * subsystems. App stores the installed parts as shared pointers, and its methods pass each call on
 * to them. The parts have to be installed in order: the shell's windows first, then the chip and
 * notices built on them, then the threads that use both. check_wiring reports gaps as an error,
 * while the accessors stop the program on one.
 */
#include "app/wiring.h"

#include <cstdio>
#include <cstdlib>

#include "account/sync_schedule.h"
#include "account/sync_state.h"
#include "app/settings_needs_app.h"
#include "app/dictation_needs_app.h"
#include "app/google_needs_app.h"
#include "app/moment_needs_app.h"
#include "app/todo_needs_app.h"
#include "core/channel.h"
#include "dictation/engine.h"
#include "dictation/key_settings.h"
#include "dictation/keyboard.h"
#include "dictation/mics.h"
#include "dictation/pipeline.h"
#include "dictation/speech_model.h"
#include "output/focus_inspection.h"
#include "output/text_output.h"
#include "history/history.h"
#include "tidy/styles.h"
#include "tidy/tidy.h"
#include "todos/todo_commands.h"
#include "todos/todo_google.h"
#include "todos/todo_pass.h"
#include "updater/runtime.h"
#include "updater/updater.h"

namespace tovik::app {

namespace {

[[noreturn]] void not_wired(const char* part) {
    std::fprintf(stderr, "not wired: %s\n", part);
    std::abort();
}

}  // namespace

void Windows::emit_to_main(std::string_view event, const core::OrderedJson& payload) {
    // The tray hears of every state, also one that gives no text, before the page gets the event.
    if (event == "update-state") show_tray_install(tray_install_text(payload));
    emit("main", event, payload);
}

// A state of {"ready": {"version": "1.2.0"}} gives "Install Tovik 1.2.0"; with a "waitReason" of
// "busy" added it gives none. A part that is missing or of the wrong type also gives none, so a
// malformed state can't throw here.
std::optional<std::string> tray_install_text(const core::OrderedJson& state) {
    if (!state.is_object()) return std::nullopt;
    const auto ready = state.find("ready");
    if (ready == state.end() || !ready->is_object()) return std::nullopt;
    const auto version = ready->find("version");
    if (version == ready->end() || !version->is_string()) return std::nullopt;
    const auto wait = state.find("waitReason");
    // A null reason counts the same as no reason.
    if (wait != state.end() && !wait->is_null()) return std::nullopt;
    return "Install Tovik " + version->get<std::string>();
}

void App::install_windows(std::shared_ptr<Windows> windows) { windows_ = std::move(windows); }

void App::install_side_windows(std::shared_ptr<surface::Chip> chip, std::shared_ptr<surface::Notices> notices) {
    chip_ = std::move(chip);
    notices_ = std::move(notices);
}

// Collects all gaps before it returns, so one message names them together: with only the windows
// installed it reads "not wired: indicator, notices".
std::expected<void, std::string> App::check_wiring() const {
    std::string missing;
    const auto note = [&](bool wired, std::string_view part) {
        if (wired) return;
        if (!missing.empty()) missing += ", ";
        missing += part;
    };
    note(windows_ != nullptr, "windows");
    note(chip_ != nullptr, "indicator");
    note(notices_ != nullptr, "notices");
    if (missing.empty()) return {};
    return std::unexpected("not wired: " + missing);
}

// Lends a reference without ownership, which may dangle once install_windows replaces the pointer.
// Code that keeps the windows for later takes shell_windows() instead.
Windows& App::windows() const {
    if (!windows_) not_wired("windows");
    return *windows_;
}

std::shared_ptr<surface::Chip> App::chip() const {
    if (!chip_) not_wired("indicator");
    return chip_;
}

std::shared_ptr<surface::Notices> App::notices() const {
    if (!notices_) not_wired("notices");
    return notices_;
}

surface::Surface App::side_surface() const { return {chip(), notices()}; }

core::MainWindowHandle App::main_window() const { return shell_windows(); }

std::shared_ptr<Windows> App::shell_windows() const {
    if (!windows_) not_wired("windows");
    return windows_;
}

void App::emit(std::string_view window, std::string_view event, const core::Json& payload) {
    windows().emit(window, event, payload);
}

void App::show_main_window() { windows().show_main_window(); }

void App::show_notice(surface::NoticeRequest request, const std::optional<output::CaretPoint>& caret) {
    notices()->show(std::move(request), caret);
}

void App::hide_notice() { notices()->hide(); }

void install_side_surface(const AppHandle& app, std::shared_ptr<surface::SideWindows> windows,
                          const surface::RunLater& later) {
    // Held weakly, so the chip and the notices don't keep the shell's windows alive. The windows
    // must be installed by now, or shell_windows() aborts.
    const std::weak_ptr<surface::WindowPages> pages = app->shell_windows();
    app->install_side_windows(
        std::make_shared<surface::Chip>(pages, windows, later),
        std::make_shared<surface::Notices>(pages, windows, later, dictation::set_notice_key_mode));
}

void install_chip_and_notices(const AppHandle& app, std::shared_ptr<surface::SideWindows> windows) {
    // The application keeps both; the hover thread keeps the notices for the process's life.
    install_side_surface(app, std::move(windows), surface::thread_run_later());
    // Comes after the install, because notices() aborts while the slot is empty.
    surface::start_notice_rounds(app->notices());
}

void start_dictation_threads(const AppHandle& app) {
    // The sender dies with this function, so it doesn't hold the channel open afterwards.
    auto [sender, receiver] = core::make_channel<dictation::KeyEvent>();
    dictation::keep_engine_sender(sender);
    // The keyboard thread may send before the engine runs: the channel is unbounded, so early
    // events wait in its queue.
    dictation::spawn_keyboard_thread(sender);
    const auto needs = make_dictation_needs(app);
    // The receiver can't be copied, so it moves to its one reader. side_surface() needs the chip
    // and the notices installed before this function is called.
    dictation::spawn_engine_thread(needs, app->side_surface(), std::move(receiver));
    dictation::spawn_mics_thread(needs, app->notices());
}

SetupSubsystems running_subsystems() {
    // Entries are matched to the fields of SetupSubsystems by position. Several have the same
    // form, so the compiler may not notice two being swapped. Nothing starts until an entry is
    // called.
    return {
        [](const AppHandle& app) { start_dictation_threads(app); },
        [](const AppHandle& app) { dictation::spawn_speech_model_install(make_dictation_needs(app)); },
        [](const AppHandle& app) { account::start_sync_thread(make_sync_needs(app)); },
        [](const AppHandle& app) {
            todos::backfill_todos(make_todo_needs(app));
            start_todo_reminders(app);
        },
        [](const AppHandle& app) { todos::start_google_thread(make_todo_needs(app)); },
        [](const AppHandle& app) { start_moments_thread(app); },
        [](const AppHandle& app, bool at_login) { return updater::start_updater(app->main_window(), at_login); },
    };
}

}  // namespace tovik::app
