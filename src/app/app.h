// The application handle: what every subsystem uses to reach windows, events and the other subsystems.
#pragma once

#include <expected>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_events.h"
#include "app/notice_request.h"
#include "app/rect.h"
#include "core/json.h"
#include "dictation/capture.h"
#include "tidy/focus.h"
#include "tidy/tidy.h"

namespace tovik::settings {
struct Config;
}
namespace tovik::tidy {
struct Zib;
}
namespace tovik::dictation {
enum class MicProblem : std::uint8_t;
}

namespace tovik::app {

// What tidy-up gives back: the tidied text and the label of what tidied it (none: the rules alone).
using TidyOutcome = tidy::TidyResult;

// Hand-over points into subsystems. Each starts as a do-nothing default; the subsystem that owns the
// work installs its entry at start-up, and tests install recording ones.
struct App {
    // Sends an event to one window ("main", "chip" or "notice"). The payload reaches the page as data.
    // Any thread; never waits for the page; a bad name or a missing window drops the event silently.
    // Events sent by one thread reach a window in the order they were sent.
    std::function<void(std::string_view window, std::string_view event, const core::Json& payload)> emit =
        [](std::string_view, std::string_view, const core::Json&) {};

    // The events that stay inside the program ("start-anyway", "deep-link://new-url").
    std::shared_ptr<AppEvents> app_events = std::make_shared<AppEvents>();

    // Brings the main window to the front: un-minimise, show, focus. Any thread; failures are dropped.
    std::function<void()> show_main_window = [] {};
    // Whether the main window is on screen; none when there is none or the main loop does not answer.
    // Any thread but the main one may wait briefly for the answer.
    std::function<std::optional<bool>()> main_window_visible = [] { return std::optional<bool>{}; };
    // Ends the program with this exit code after the exit handling has run. Any thread.
    std::function<void(int code)> exit_app = [](int) {};

    // Account sign-in: takes a "tovik://auth-callback..." link when a sign-in is waiting for it and
    // answers true; false for anything else.
    std::function<bool(std::string_view text)> handle_sign_in_link = [](std::string_view) { return false; };

    // To-dos: once per store, runs the to-do pass over the last 3 days of history (own thread).
    std::function<void(const std::shared_ptr<App>&)> backfill_todos = [](const std::shared_ptr<App>&) {};
    // Local tidy-up model: queue the load job unless downloading, loading or ready.
    std::function<void(const std::shared_ptr<App>&)> start_local_model = [](const std::shared_ptr<App>&) {};
    // Whether the "local-model" thread's job channel exists, without creating it.
    std::function<bool()> local_model_channel_exists = [] { return false; };
    // Sends the unload job to the "local-model" thread.
    std::function<void()> unload_local_model = [] {};
    // Settings sync: record change stamps of the synced keys that differ and schedule a sync.
    std::function<void(const std::shared_ptr<App>&, const settings::Config& old_config,
                       const settings::Config& new_config)>
        stamp_changed_settings = [](const std::shared_ptr<App>&, const settings::Config&, const settings::Config&) {};
    // Settings sync: empty the sync state and write sync.json.
    std::function<void()> reset_sync_state = [] {};

    // ---- pipeline hand-over points ----
    // What the end-of-zib pipeline and the speech model install reach in other subsystems. Every one is
    // called from the pipeline or install thread; defaults keep a zib working with rule-free output.
    // Tidy-up: the style for the application in front (process file name, window title).
    std::function<tidy::Style(std::string_view exe, std::string_view title, const settings::Config&)> choose_style =
        [](std::string_view, std::string_view, const settings::Config&) { return tidy::Style{"General", ""}; };
    // Tidy-up: tidies the recognised text for an application (display name) in a style.
    std::function<TidyOutcome(const std::string& text, const settings::Config&, const std::string& app_name,
                              const tidy::Style& style)>
        tidy_transcript = [](const std::string& text, const settings::Config&, const std::string&,
                             const tidy::Style&) { return TidyOutcome{text, std::nullopt}; };
    // Output: puts text on the clipboard; the error is a short text for the log.
    std::function<std::expected<void, std::string>(const std::string& text)> copy_to_clipboard =
        [](const std::string&) -> std::expected<void, std::string> { return std::unexpected("no clipboard"); };
    // Output: pastes text at the caret of the application in front, restoring the clipboard afterwards
    // when asked; the error is a short text for the log.
    std::function<std::expected<void, std::string>(const std::string& text, bool restore)> paste_text =
        [](const std::string&, bool) -> std::expected<void, std::string> { return std::unexpected("no paste"); };
    // Output: false when the application in front runs with higher rights than Tovik.
    std::function<bool()> can_paste_into_foreground = [] { return true; };
    // Notices: shows one, replacing any other, at the caret (none: at the pointer) when its placement
    // is AtCursor. Any thread.
    std::function<void(NoticeRequest request, const std::optional<tidy::CaretPoint>& caret)> show_notice =
        [](NoticeRequest, const std::optional<tidy::CaretPoint>&) {};
    // Updater: a critical update is downloaded while automatic installs are off.
    std::function<bool()> critical_update_waiting = [] { return false; };
    // To-dos: hands a written zib to the to-do pass (returns at once).
    std::function<void(const std::shared_ptr<App>&, const tidy::Zib&)> spot_todos_in_zib =
        [](const std::shared_ptr<App>&, const tidy::Zib&) {};
    // Startup notes: the speech model has settled (Ready: no problem text; Failed: "Speech model: {message}").
    std::function<void(const std::optional<std::string>& problem, bool mic_blocked)> startup_model_ready =
        [](const std::optional<std::string>&, bool) {};
    // ---- Engine hand-over points: what the dictation engine ("engine", "mics", mic check threads)
    // reaches in the indicator, the notice window, the main window, tidy-up and the updater. All are
    // called from those threads and must not wait on the page.
    // Indicator: show it in `state` ("listening", "problem", ...) with an optional text next to the caret
    // (none: at the pointer).
    std::function<void(const std::optional<tidy::CaretPoint>& caret, std::string_view state,
                       const std::optional<std::string>& text)>
        place_chip = [](const std::optional<tidy::CaretPoint>&, std::string_view, const std::optional<std::string>&) {};
    // Indicator: change what it shows in place.
    std::function<void(std::string_view state, const std::optional<std::string>& text)> set_chip_state =
        [](std::string_view, const std::optional<std::string>&) {};
    // Indicator: hide it (180 ms later unless placed again meanwhile).
    std::function<void()> hide_chip = [] {};
    // Notice window: hide the notice; hand it a key (10 Enter, 101 Esc, 49-57 digits).
    std::function<void()> hide_notice = [] {};
    std::function<void(std::uint32_t code)> notice_key = [](std::uint32_t) {};
    // Notice window: the work of the page commands notice_layout (card and click rectangles in page
    // pixels), notice_press (a button, or one of its choices) and notice_done. An id that is not the
    // notice on screen changes nothing. The page-call thread.
    std::function<void(std::uint64_t id, const Rect& card, const std::vector<Rect>& buttons)> layout_notice =
        [](std::uint64_t, const Rect&, const std::vector<Rect>&) {};
    std::function<void(std::uint64_t id, std::size_t button, std::optional<std::size_t> choice)> press_notice =
        [](std::uint64_t, std::size_t, std::optional<std::size_t>) {};
    std::function<void(std::uint64_t id)> finish_notice = [](std::uint64_t) {};
    // Notice window: the microphone problem notice (with the "newIndicator" beta) for this kind.
    std::function<void(dictation::MicProblem kind)> show_mic_problem_notice = [](dictation::MicProblem) {};
    // Notice window: "{old} disconnected" / "Microphone changed" at the top (`disconnected`, old, new).
    std::function<void(bool disconnected, const std::string& old_mic, const std::string& new_mic)>
        show_mic_changed_notice = [](bool, const std::string&, const std::string&) {};
    // Tidy-up: the application in front, its focused control and the text caret (the Win32 caret, else
    // the accessibility caret). Never fail.
    std::function<tidy::ForegroundApp()> foreground_app = [] { return tidy::ForegroundApp{}; };
    std::function<tidy::Focus()> inspect_focus = [] { return tidy::Focus{}; };
    std::function<std::optional<tidy::CaretPoint>()> caret_position = [] { return std::optional<tidy::CaretPoint>{}; };
    // Tidy-up: for the local model, warm the style prompt of this application (called at each accepted
    // Start when the local model is in use).
    std::function<void(const std::shared_ptr<App>&, const tidy::ForegroundApp&)> warm_local_model =
        [](const std::shared_ptr<App>&, const tidy::ForegroundApp&) {};
    // Synthetic input: one key-down and one key-up of this virtual key.
    std::function<void(std::uint32_t vk)> tap_key = [](std::uint32_t) {};
    // Updater: the dictation phase (0 none, 1 talking, 2 hands-free, 3 tidying).
    std::function<void(int phase)> set_zib_phase = [](int) {};
    // Startup notes: a Start reached the engine.
    std::function<void()> startup_note_on_zib = [] {};
    // Speech model: whether its files are on disk.
    std::function<bool()> speech_model_present = [] { return false; };
    // End of zib: recognise, tidy, paste and record one accepted recording. Runs on the pipeline thread
    // the engine starts and returns when the result has been shown; the engine then clears
    // pipeline_busy and sets the phase to 0.
    std::function<void(const std::shared_ptr<App>&, dictation::CaptureResult, tidy::ForegroundApp, tidy::Focus)>
        start_pipeline = [](const std::shared_ptr<App>&, dictation::CaptureResult, tidy::ForegroundApp, tidy::Focus) {};
    // ---- end of the engine hand-over points

    // ---- start-up hand-over points (installed with the subsystems; tests keep the defaults)
    // Starts the threads "keyboard", "engine" and "mics".
    std::function<void(const std::shared_ptr<App>&)> start_dictation = [](const std::shared_ptr<App>&) {};
    // Starts the speech model's install or load on its own thread.
    std::function<void(const std::shared_ptr<App>&)> start_speech_model = [](const std::shared_ptr<App>&) {};
    // Starts one update check on the worker pool and returns at once.
    std::function<void(const std::shared_ptr<App>&)> check_for_updates = [](const std::shared_ptr<App>&) {};
    // Starts the updater (thread "updates"); whether this start was at login. Error: "updates thread: {}".
    std::function<std::expected<void, std::string>(const std::shared_ptr<App>&, bool at_login)> start_updater =
        [](const std::shared_ptr<App>&, bool) -> std::expected<void, std::string> { return {}; };
};

// Copies of the handle are cheap and may go to any thread.
using AppHandle = std::shared_ptr<App>;

}  // namespace tovik::app
