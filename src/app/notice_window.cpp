/*
 * Builds the application's own microphone notices and sets up the indicator and the notice slot
 * that show them. The request functions only fill in a NoticeRequest; the App methods defined here
 * gather the settings, the device list and the caret and pass the request to show_notice. Picking
 * another microphone in a notice saves it and shows a second notice. install_chip_and_notices has
 * to run before that, as it creates the slot, starts its hover thread and hands both windows'
 * objects to the application.
 */
#include "app/notice_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "app/chip.h"
#include "app/notice.h"
#include "app/notice_actions.h"
#include "app/startup_needs_app.h"
#include "core/log.h"
#include "core/tasks.h"
#include "dictation/audio.h"
#include "dictation/engine.h"
#include "dictation/mic_problem.h"
#include "output/focus_inspection.h"
#include "settings/store.h"

namespace tovik::app {

namespace {

// How often the thread "notice" follows the pointer for the notice's click-through and hover.
constexpr std::chrono::milliseconds kHoverPeriod{40};

}  // namespace

NoticeRequest mic_problem_request(const AppHandle& app, dictation::MicProblem kind, const std::string& mic_setting,
                                  const std::vector<std::string>& mics) {
    using dictation::MicProblem;
    NoticeRequest r;
    r.waits = true;
    r.placement = NoticePlacement::AtCursor;
    r.kind = NoticeKind::Asks;
    // An empty setting names no particular microphone, so the title then reads "No sound from your
    // mic".
    const std::string label = mic_setting.empty() ? "your mic" : mic_setting;
    // Blocked and NoMic return complete notices of their own. The other kinds set only the detail
    // here and share the title, the icon and the buttons built after the switch.
    switch (kind) {
        case MicProblem::Blocked:
            r.title = "Tovik can't hear you";
            r.detail = "Microphone access is off, so your next zib won't work.";
            r.icon = "mic-off";
            r.buttons.push_back({"Open Settings", {}, std::nullopt, "↵", open_microphone_settings()});
            // A null action marks a button that runs nothing of its own.
            r.buttons.push_back({"Not now", {}, std::nullopt, "esc", nullptr});
            return r;
        case MicProblem::NoMic:
            r.title = "No mic found";
            r.detail = "Plug one in, or check it's turned on in Sound settings.";
            r.icon = "mic-off";
            r.buttons.push_back({"Open sound settings", {}, std::nullopt, "↵", open_sound_settings()});
            r.buttons.push_back({"Not now", {}, std::nullopt, "esc", nullptr});
            return r;
        case MicProblem::Busy:
            r.detail = "Another app is using it. Close that app, or switch mics.";
            break;
        case MicProblem::Lost:
            r.detail = "It went away while you talked. Check it's plugged in, or switch mics.";
            break;
        case MicProblem::Silent:
        case MicProblem::Other:
            r.detail = "Nothing came through, so Tovik closed it. Check it's on, or switch mics.";
            break;
    }
    r.title = "No sound from " + label;
    r.icon = "mic";
    r.buttons.push_back({"Try again", {}, std::nullopt, "↵", [] { dictation::start_hands_free_zib(); }});
    bool other_mic = false;
    // True when the list holds a name besides the set one. With "USB" set, {"USB"} gives false and
    // a plain "Sound settings" button; {"USB", "Built-in"} gives true and the choices "Built-in",
    // "USB" marked "silent", and "Sound settings". An empty list gives false; with an empty
    // setting, a listed microphone counts as another one.
    for (const auto& name : mics) other_mic = other_mic || name != mic_setting;
    if (other_mic) {
        NoticeRequestButton pick{"Switch mic", {}, "Pick a mic", std::nullopt, nullptr};
        for (const auto& name : mics) {
            if (name == mic_setting) continue;
            pick.choices.push_back({name, "", [app, name] { switch_mic_after_silence(app, name); }, true});
        }
        // The set microphone is added from the setting, not from the list, so it appears even when
        // it is no longer plugged in. It carries no action.
        if (!mic_setting.empty()) pick.choices.push_back({mic_setting, "silent", nullptr, false});
        pick.choices.push_back({"Sound settings", "", open_sound_settings(), true});
        r.buttons.push_back(std::move(pick));
    } else {
        r.buttons.push_back({"Sound settings", {}, std::nullopt, std::nullopt, open_sound_settings()});
    }
    return r;
}

NoticeRequest mic_changed_request(bool disconnected, const std::string& old_mic, const std::string& new_mic) {
    NoticeRequest r;
    r.icon = "mic";
    r.placement = NoticePlacement::Top;
    r.kind = NoticeKind::Info;
    if (disconnected) {
        r.title = old_mic + " disconnected";
        r.detail = "Switched to " + new_mic + ".";
    } else {
        r.title = "Microphone changed";
        r.detail = "Now using " + new_mic;
    }
    return r;
}

void switch_mic_after_silence(const AppHandle& app, const std::string& name) {
    core::log_line("switching mic after a silent one");
    settings::Config config = settings::current_config();
    config.mic = name;
    // Saved before the event and the notice go out, so a reader they prompt finds the new
    // microphone in the settings.
    settings::store_config(config);
    app->emit("main", "history-changed", nullptr);
    NoticeRequest r;
    r.title = "Now using " + name;
    r.detail = "Hold " + std::string(dictation::talk_key_name(config.hotkey)) + " and speak";
    r.icon = "mic";
    r.placement = NoticePlacement::AtCursor;
    r.kind = NoticeKind::Info;
    app->show_notice(std::move(r), output::caret_in_front());
}

void App::show_mic_problem_notice(dictation::MicProblem kind) {
    const settings::Config config = settings::current_config();
    // The devices are listed anew for each notice, so the choices match what is plugged in at that
    // moment.
    show_notice(mic_problem_request(shared_from_this(), kind, config.mic, dictation::list_mic_names()),
                output::caret_in_front());
}

void App::show_mic_changed_notice(bool disconnected, const std::string& old_mic, const std::string& new_mic) {
    // No caret is looked up: a notice placed at the top doesn't use the anchor.
    show_notice(mic_changed_request(disconnected, old_mic, new_mic), std::nullopt);
}

void App::speech_model_settled(const std::optional<std::string>& problem, bool mic_blocked) {
    startup::startup_model_ready(make_startup_needs(shared_from_this()), startup::ModelOutcome{problem, mic_blocked});
}

void App::zib_starting() { startup::startup_note_on_zib(make_startup_needs(shared_from_this())); }

void install_chip_and_notices(const AppHandle& app, std::shared_ptr<SideWindows> windows) {
    // The application keeps both; the hover thread keeps the notices for the process's life.
    auto chip = std::make_shared<Chip>(app, windows, thread_run_later());
    auto notices = std::make_shared<Notices>(app, windows, thread_run_later());
    try {
        // The rounds rest while no notice shows; show() wakes them. The thread is kept for the
        // process's life, so the waker's pointer stays good.
        auto rounds = std::make_unique<core::RepeatingThread>(
            "notice", kHoverPeriod, kHoverPeriod, std::function<bool()>([notices] { return notices->hover_round(); }));
        // The raw pointer is taken before the unique_ptr moves on the next line; the move changes
        // the owner, not the thread object's address.
        notices->set_rounds_waker([thread = rounds.get()] { thread->wake(); });
        core::keep_for_process(std::move(rounds));
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "notice thread: %s\n", e.what());
        std::abort();
    }
    // Comes last, so the waker is in place before the application can show a notice. Rounds run
    // until then find an empty slot and rest.
    app->install_side_windows(chip, notices);
}

}  // namespace tovik::app
