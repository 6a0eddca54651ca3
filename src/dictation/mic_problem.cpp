/*
 * Sorts microphone errors into kinds and tells the user about them. classify_mic_error maps the
 * platform's error to a kind, one table gives each kind its page, log and display text, and
 * show_mic_problem picks the chip or the notice window by the beta setting. Blocked and NoMic are
 * sent to the main page on both paths.
 */
#include "dictation/mic_problem.h"

#include "dictation/pipeline.h"

#include <string>
#include <thread>

#include "dictation/indicator.h"
#include "dictation/keyboard.h"
#include "dictation/mic_notices.h"
#include "dictation/audio.h"
#include "output/focus_inspection.h"
#include "platform/platform.h"
#include "platform/words.h"
#include "settings/betas.h"
#include "settings/store.h"

namespace tovik::dictation {

namespace {

// Views, not copies: the literals last for the whole program, and the platform's blocked text must
// outlive its use by callers.
struct Texts {
    std::string_view page, log, text;
};

Texts texts(MicProblem kind) {
    switch (kind) {
        case MicProblem::Blocked:
            return {"blocked", "Blocked", platform::platform_words().mic_blocked};
        case MicProblem::NoMic:
            return {"noMic", "NoMic", "No mic found"};
        case MicProblem::Busy:
            return {"busy", "Busy", "Another app has the mic"};
        case MicProblem::Lost:
            return {"lost", "Lost", "Lost the mic"};
        case MicProblem::Silent:
            return {"silent", "Silent", "Can't hear you"};
        case MicProblem::Other:
            // Leaves the switch for the shared return, which also answers a value outside the
            // enum.
            break;
    }
    return {"other", "Other", "Can't open the mic"};
}

}  // namespace

std::string_view mic_problem_page_text(MicProblem kind) { return texts(kind).page; }
std::string_view mic_problem_log_name(MicProblem kind) { return texts(kind).log; }
std::string_view mic_problem_text(MicProblem kind) { return texts(kind).text; }

MicProblem classify_mic_error(const platform::AudioError& error, bool blocked_by_privacy) {
    using Kind = platform::AudioError::Kind;
    // Checked first, so privacy wins over whatever the error says: Failed gives Blocked here, but
    // Other without the flag.
    if (blocked_by_privacy) return MicProblem::Blocked;
    switch (error.kind) {
        case Kind::AccessDenied:
            return MicProblem::Blocked;
        case Kind::DeviceInUse:
            return MicProblem::Busy;
        case Kind::NoDevice:
        // Lost and Silent never come from this function; a device that vanished counts as NoMic.
        case Kind::DeviceGone:
            return MicProblem::NoMic;
        case Kind::Failed:
            break;
    }
    return MicProblem::Other;
}

bool mic_blocked_by_privacy() {
    auto audio = platform::current().audio;
    return audio && audio->mic_blocked_by_privacy();
}

void show_mic_problem(const std::shared_ptr<PageEvents>& pages, const surface::Surface& surface, MicProblem kind,
                      bool after_zib) {
    using namespace std::chrono_literals;
    const bool window_fix = kind == MicProblem::Blocked || kind == MicProblem::NoMic;
    if (!settings::beta_on(settings::Beta::NewIndicator, settings::current_config())) {
        std::string text(mic_problem_text(kind));
        if (after_zib)
            surface.chip->set_chip_state(surface::ChipState::Problem, text);
        else
            surface.chip->place_chip(output::caret_in_front(), surface::ChipState::Problem, text);
        if (window_fix) {
            pages->emit("main", "mic-problem", core::Json(std::string(mic_problem_page_text(kind))));
            pages->show_main_window();
        }
        hide_chip_after(surface.chip, 2s + 600ms);
        return;
    }
    surface.chip->hide_chip();
    // Unlike the chip path, this one doesn't bring the main window forward; the notice's own
    // buttons lead to the system settings.
    if (window_fix) pages->emit("main", "mic-problem", core::Json(std::string(mic_problem_page_text(kind))));
    const settings::Config config = settings::current_config();
    // The shared pointers turn weak here, so a notice left open doesn't keep the pages or the slot
    // alive.
    surface.notices->show_notice(mic_problem_request(pages, surface.notices, kind, config.mic, list_mic_names()),
                                 output::caret_in_front());
}

}  // namespace tovik::dictation
