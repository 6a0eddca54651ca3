// The application: the program's composition, on the windows the shell gives it and the indicator and
// notices it owns.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/sign_in.h"
#include "account/sync_pass.h"
#include "app/app_events.h"
#include "core/json.h"
#include "core/main_window.h"
#include "dictation/engine.h"
#include "dictation/mics.h"
#include "dictation/pipeline.h"
#include "dictation/speech_model.h"
#include "google/connect.h"
#include "settings/apply.h"
#include "surface/chip.h"
#include "surface/notices.h"
#include "surface/surface.h"

namespace tovik::app {

// The notice records, as the application's own notices (start-up notes, to-dos) build them.
using surface::NoticeAction;
using surface::NoticeKind;
using surface::NoticePlacement;
using surface::NoticeRequest;
using surface::NoticeRequestButton;
using surface::NoticeRequestChoice;

// What the application needs of the window shell: the main window that every subsystem may tell, and
// events to the other windows (the surface's pages). The shell implements it. Any thread.
class Windows : public core::MainWindow, public surface::WindowPages {
public:
    // Sends an event to one window ("main", "chip" or "notice"); the payload reaches the page as data,
    // its keys in the order they have here. Never waits for the page; a bad name or a missing window
    // drops the event. Events sent by one thread reach a window in the order they were sent.
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) override = 0;
    // The tray's Install item: shown with this text, or hidden for none. Any thread.
    virtual void show_tray_install(const std::optional<std::string>& text) = 0;
    // Sends the event to "main"; an "update-state" also sets the tray's Install item
    // (tray_install_text).
    void emit_to_main(std::string_view event, const core::OrderedJson& payload) final;
};

// The tray's Install item for an update state (see updater::current_update_state): "Install Tovik
// {ready.version}" while an update is staged and no zib holds the install; none otherwise.
std::optional<std::string> tray_install_text(const core::OrderedJson& update_state);

// Wired once on the main thread before the handle reaches another thread: install_windows (the shell),
// then install_side_windows (install_chip_and_notices). check_wiring names any part left out; setup_app
// refuses to start without every part. Using a part that was never wired ends the program.
// What a subsystem needs of the program reaches it through the adapter of its layer (make_*_needs in
// the app/*_needs_app.h headers), which serves it from this handle.
class App final : public std::enable_shared_from_this<App> {
public:
    // The events that stay inside the program ("start-anyway", "deep-link://new-url").
    const std::shared_ptr<AppEvents> app_events = std::make_shared<AppEvents>();

    void install_windows(std::shared_ptr<Windows> windows);
    void install_side_windows(std::shared_ptr<surface::Chip> chip, std::shared_ptr<surface::Notices> notices);
    // Fails with "not wired: {parts}" (windows, indicator, notices) when a part is missing.
    std::expected<void, std::string> check_wiring() const;

    // ---- the shell's windows
    // The main window every subsystem may tell (events, bringing it to the front, the program's end).
    core::MainWindowHandle main_window() const;
    // The shell's windows, to which the surface's pages belong.
    std::shared_ptr<Windows> shell_windows() const;
    void emit(std::string_view window, std::string_view event, const core::Json& payload);
    void show_main_window();

    // ---- the surface: the indicator and the notice window
    std::shared_ptr<surface::Chip> chip() const;
    // The notice slot; the page commands notice_layout, notice_press and notice_done reach it directly.
    std::shared_ptr<surface::Notices> notices() const;
    // Both, as the features hold them.
    surface::Surface side_surface() const;
    // Shows a notice, replacing any other, at the caret (none: at the pointer) when its placement is
    // AtCursor.
    void show_notice(surface::NoticeRequest request, const std::optional<output::CaretPoint>& caret);
    void hide_notice();

private:
    Windows& windows() const;

    std::shared_ptr<Windows> windows_;
    std::shared_ptr<surface::Chip> chip_;
    std::shared_ptr<surface::Notices> notices_;
};

// Copies of the handle are cheap and may go to any thread.
using AppHandle = std::shared_ptr<App>;

}  // namespace tovik::app
