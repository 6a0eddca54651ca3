#include "dictation/mic_problem.h"

#include "dictation/pipeline.h"

#include <string>
#include <thread>

#include "dictation/keyboard.h"
#include "platform/platform.h"
#include "settings/betas.h"
#include "settings/store.h"

namespace tovik::dictation {

namespace {

struct Texts {
    std::string_view page, log, text;
};

Texts texts(MicProblem kind) {
    switch (kind) {
        case MicProblem::Blocked: return {"blocked", "Blocked", "Windows is blocking the mic"};
        case MicProblem::NoMic: return {"noMic", "NoMic", "No mic found"};
        case MicProblem::Busy: return {"busy", "Busy", "Another app has the mic"};
        case MicProblem::Lost: return {"lost", "Lost", "Lost the mic"};
        case MicProblem::Silent: return {"silent", "Silent", "Can't hear you"};
        case MicProblem::Other: break;
    }
    return {"other", "Other", "Can't open the mic"};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string_view mic_problem_page_text(MicProblem kind) { return texts(kind).page; }
std::string_view mic_problem_log_name(MicProblem kind) { return texts(kind).log; }
std::string_view mic_problem_text(MicProblem kind) { return texts(kind).text; }

MicProblem classify_mic_error(std::string_view text, bool blocked_by_privacy) {
    const std::string t = ascii_lower(text);
    auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
    if (blocked_by_privacy || has("0x80070005") || has("access is denied")) return MicProblem::Blocked;
    if (has("0x8889000a")) return MicProblem::Busy;
    if (has("no microphone") || has("no longer available") || has("0x80070490")) return MicProblem::NoMic;
    return MicProblem::Other;
}

bool mic_blocked_by_privacy() {
    auto audio = platform::current().audio;
    return audio && audio->mic_blocked_by_privacy();
}

void show_mic_problem(const std::shared_ptr<MicProblemNeeds>& app, MicProblem kind, bool after_zib) {
    using namespace std::chrono_literals;
    const bool window_fix = kind == MicProblem::Blocked || kind == MicProblem::NoMic;
    if (!settings::beta_on(settings::Beta::NewIndicator, settings::current_config())) {
        std::string text(mic_problem_text(kind));
        if (after_zib) app->set_chip_state(ChipState::Problem, text);
        else app->place_chip(app->caret_position(), ChipState::Problem, text);
        if (window_fix) {
            app->emit("main", "mic-problem", core::Json(std::string(mic_problem_page_text(kind))));
            app->show_main_window();
        }
        hide_chip_after(app, 2s + 600ms);
        return;
    }
    app->hide_chip();
    if (window_fix) app->emit("main", "mic-problem", core::Json(std::string(mic_problem_page_text(kind))));
    app->show_mic_problem_notice(kind);
}

}  // namespace tovik::dictation
