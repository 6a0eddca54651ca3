// The application: the program's composition. It implements what the subsystems beneath it need of the
// rest of the program, on the windows the shell gives it and the indicator and notices it owns.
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
#include "app/notice_request.h"
#include "app/rect.h"
#include "core/json.h"
#include "dictation/engine.h"
#include "dictation/mics.h"
#include "dictation/pipeline.h"
#include "dictation/speech_model.h"
#include "google/connect.h"
#include "settings/apply.h"
#include "updater/needs.h"

namespace tovik::app {

class Chip;
class Notices;

// What the application needs of the window shell. The shell implements it. Any thread.
class Windows {
public:
    virtual ~Windows() = default;
    // Sends an event to one window ("main", "chip" or "notice"); the payload reaches the page as data,
    // its keys in the order they have here. Never waits for the page; a bad name or a missing window
    // drops the event. Events sent by one thread reach a window in the order they were sent.
    virtual void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) = 0;
    // Brings the main window to the front: un-minimise, show, focus. Failures are dropped.
    virtual void show_main_window() = 0;
    // Whether the main window is on screen; none when there is none or the main loop does not answer.
    // Any thread; off the main thread it may wait briefly for the answer.
    virtual std::optional<bool> main_window_visible() = 0;
    // Ends the program with this exit code after the exit handling has run.
    virtual void exit_app(int code) = 0;
};

// Wired once on the main thread before the handle reaches another thread: install_windows (the shell),
// then install_side_windows (install_chip_and_notices). check_wiring names any part left out; setup_app
// refuses to start without every part. Using a part that was never wired ends the program.
class App final : public dictation::EngineNeeds,
                  public dictation::PipelineNeeds,
                  public dictation::MicWatchNeeds,
                  public dictation::SpeechModelNeeds,
                  public settings::SettingsNeeds,
                  public account::AccountNeeds,
                  public account::SyncNeeds,
                  public google::GoogleNeeds,
                  public updater::UpdaterNeeds,
                  public std::enable_shared_from_this<App> {
public:
    // The events that stay inside the program ("start-anyway", "deep-link://new-url").
    const std::shared_ptr<AppEvents> app_events = std::make_shared<AppEvents>();

    void install_windows(std::shared_ptr<Windows> windows);
    void install_side_windows(std::shared_ptr<Chip> chip, std::shared_ptr<Notices> notices);
    // Fails with "not wired: {parts}" (windows, indicator, notices) when a part is missing.
    std::expected<void, std::string> check_wiring() const;

    // ---- the shell's windows
    void emit(std::string_view window, std::string_view event, const core::Json& payload) override;
    void show_main_window() override;
    void exit_app(int code);

    // ---- the updater, the account and the Google connection
    void emit_to_main(std::string_view event, const core::OrderedJson& payload) override;
    std::optional<bool> main_window_visible() override;
    void exit_program(int code) override;

    // ---- the indicator
    void place_chip(const std::optional<output::CaretPoint>& caret, dictation::ChipState state,
                    const std::optional<std::string>& text) override;
    void set_chip_state(dictation::ChipState state, const std::optional<std::string>& text) override;
    void hide_chip() override;

    // ---- the notice window
    // Shows a notice, replacing any other, at the caret (none: at the pointer) when its placement is
    // AtCursor.
    void show_notice(NoticeRequest request, const std::optional<output::CaretPoint>& caret);
    void hide_notice() override;
    void notice_key(std::uint32_t code) override;
    // The work of the page commands notice_layout (card and click rectangles in page pixels),
    // notice_press (a button, or one of its choices) and notice_done. An id that is not the notice on
    // screen changes nothing.
    void layout_notice(std::uint64_t id, const Rect& card, const std::vector<Rect>& buttons);
    void press_notice(std::uint64_t id, std::size_t button, std::optional<std::size_t> choice);
    void finish_notice(std::uint64_t id);
    void show_zib_notice(dictation::ZibNotice notice, const std::optional<output::CaretPoint>& caret) override;
    // The microphone-problem notice (with the "newIndicator" beta) for this kind.
    void show_mic_problem_notice(dictation::MicProblem kind) override;
    void show_mic_changed_notice(bool disconnected, const std::string& old_mic, const std::string& new_mic) override;

    // ---- the startup notes
    void zib_starting() override;
    void speech_model_settled(const std::optional<std::string>& problem, bool mic_blocked) override;

    // ---- the application in front and text output
    std::optional<output::CaretPoint> caret_position() override;
    output::ForegroundApp foreground_app() override;
    output::Focus inspect_focus() override;
    void warm_tidy_up(const output::ForegroundApp& foreground) override;
    void tap_key(std::uint32_t vk) override;
    std::expected<void, std::string> copy_to_clipboard(const std::string& text) override;
    std::expected<void, std::string> paste_text(const std::string& text, bool restore) override;
    bool can_paste_into_foreground() override;

    // ---- tidy-up and the end of a zib
    tidy::Style choose_style(std::string_view exe, std::string_view title, const settings::Config& config) override;
    tidy::TidyResult tidy_transcript(const std::string& text, const settings::Config& config,
                                     const std::string& app_name, const tidy::Style& style) override;
    void run_pipeline(dictation::CaptureResult capture, output::ForegroundApp foreground,
                      output::Focus focus) override;
    void zib_kept(const history::Zib& zib) override;
    // Hands the phase on to the updater.
    void zib_phase_changed(dictation::ZibPhase phase) override;

    // ---- settings
    void apply_key_settings(const settings::Config& config) override;
    std::expected<void, std::string> clear_history() override;
    void start_local_model() override;
    void stop_local_model() override;
    void backfill_todos() override;
    void stamp_changed_settings(const settings::Config& old, const settings::Config& now) override;

    // ---- the account
    std::expected<void, std::string> open_in_browser(std::string_view url) override;
    void sync_now() override;
    void reset_sync_state() override;
    void apply_google_completions() override;

    // ---- the settings sync
    settings::SettingsNeeds& settings_needs() override;

private:
    Windows& windows() const;
    Chip& chip() const;
    Notices& notices() const;

    std::shared_ptr<Windows> windows_;
    std::shared_ptr<Chip> chip_;
    std::shared_ptr<Notices> notices_;
};

// Copies of the handle are cheap and may go to any thread.
using AppHandle = std::shared_ptr<App>;

}  // namespace tovik::app
