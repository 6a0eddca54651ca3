/*
 * Builds the microphone notices and carries out a switch picked from one of them.
 * mic_problem_request returns early with a complete request for a blocked or missing microphone;
 * the other kinds set only their detail and share one ending with a retry and, where there is
 * another microphone, a list to pick from. Picking one leads to switch_mic_after_silence, which
 * saves the choice and shows a notice itself. The two builders only return requests, and showing
 * them is up to the caller.
 */
#include "dictation/mic_notices.h"

#include "core/log.h"
#include "dictation/engine.h"
#include "dictation/keyboard.h"
#include "output/focus_inspection.h"
#include "surface/notice_actions.h"
#include "settings/store.h"

namespace tovik::dictation {

surface::NoticeRequest mic_problem_request(std::weak_ptr<PageEvents> pages, std::weak_ptr<surface::NoticeSlot> notices,
                                           MicProblem kind, const std::string& mic_setting,
                                           const std::vector<std::string>& mics) {
    using surface::NoticeKind;
    using surface::NoticePlacement;
    surface::NoticeRequest r;
    r.waits = true;
    r.placement = NoticePlacement::AtCursor;
    r.kind = NoticeKind::Asks;
    // An empty setting leaves no name to show, so the shared title becomes "No sound from your
    // mic".
    const std::string label = mic_setting.empty() ? "your mic" : mic_setting;
    switch (kind) {
        case MicProblem::Blocked:
            r.title = "Tovik can't hear you";
            r.detail = "Microphone access is off, so your next zib won't work.";
            r.icon = "mic-off";
            r.buttons.push_back({"Open Settings", {}, std::nullopt, "↵", surface::open_microphone_settings()});
            r.buttons.push_back({"Not now", {}, std::nullopt, "esc", nullptr});
            return r;
        case MicProblem::NoMic:
            r.title = "No mic found";
            r.detail = "Plug one in, or check it's turned on in Sound settings.";
            r.icon = "mic-off";
            r.buttons.push_back({"Open sound settings", {}, std::nullopt, "↵", surface::open_sound_settings()});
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
    r.buttons.push_back({"Try again", {}, std::nullopt, "↵", [] { start_hands_free_zib(); }});
    bool other_mic = false;
    // With an empty setting any named device counts as another one. An empty list leaves this
    // false, and the notice falls back to a plain settings button.
    for (const auto& name : mics) other_mic = other_mic || name != mic_setting;
    if (other_mic) {
        surface::NoticeRequestButton pick{"Switch mic", {}, "Pick a mic", std::nullopt, nullptr};
        for (const auto& name : mics) {
            if (name == mic_setting) continue;
            pick.choices.push_back({name, "",
                                    [pages, notices, name] {
                                        // The captures are weak, so the notice keeps neither
                                        // object alive. Both are locked at the press, and if
                                        // either is gone the pick does nothing.
                                        auto page_events = pages.lock();
                                        auto slot = notices.lock();
                                        if (page_events && slot) switch_mic_after_silence(*page_events, *slot, name);
                                    },
                                    true});
        }
        // Listed without an action, even when it is missing from mics. With A set and A, B and C
        // connected, the list reads B, C, A, Sound settings.
        if (!mic_setting.empty()) pick.choices.push_back({mic_setting, "silent", nullptr, false});
        pick.choices.push_back({"Sound settings", "", surface::open_sound_settings(), true});
        r.buttons.push_back(std::move(pick));
    } else {
        r.buttons.push_back({"Sound settings", {}, std::nullopt, std::nullopt, surface::open_sound_settings()});
    }
    return r;
}

surface::NoticeRequest mic_changed_request(bool disconnected, const std::string& old_mic, const std::string& new_mic) {
    surface::NoticeRequest r;
    r.icon = "mic";
    r.placement = surface::NoticePlacement::Top;
    r.kind = surface::NoticeKind::Info;
    // Only a disconnection names the old microphone; otherwise old_mic goes unused.
    if (disconnected) {
        r.title = old_mic + " disconnected";
        r.detail = "Switched to " + new_mic + ".";
    } else {
        r.title = "Microphone changed";
        r.detail = "Now using " + new_mic;
    }
    return r;
}

void switch_mic_after_silence(PageEvents& pages, surface::NoticeSlot& notices, const std::string& name) {
    core::log_line("switching mic after a silent one");
    // The whole config is read and stored back with one field changed, so the other settings keep
    // the values read here.
    settings::Config config = settings::current_config();
    config.mic = name;
    settings::store_config(config);
    pages.emit("main", "history-changed", nullptr);
    surface::NoticeRequest r;
    r.title = "Now using " + name;
    r.detail = "Hold " + std::string(talk_key_name(config.hotkey)) + " and speak";
    r.icon = "mic";
    r.placement = surface::NoticePlacement::AtCursor;
    r.kind = surface::NoticeKind::Info;
    // The caret is looked up now, since it may have moved since the first notice.
    notices.show_notice(std::move(r), output::caret_in_front());
}

}  // namespace tovik::dictation
