#include "dictation/pipeline.h"

#include "dictation/keyboard.h"

#include <cstdio>
#include <thread>

#include "core/log.h"
#include "core/road.h"
#include "core/text.h"
#include "dictation/asr.h"
#include "dictation/indicator.h"
#include "output/text_output.h"
#include "settings/betas.h"
#include "settings/store.h"
#include "history/history.h"
#include "tidy/styles.h"
#include "tidy/tidy.h"

namespace tovik::dictation {

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// How long the indicator shows how a zib ended. The pipeline thread sleeps through the pasted, copied
// and not-delivered displays, so no zib starts while one shows.
constexpr auto kPastedShown = 800ms;         // the text in the field is the news; the chip only ticks it off
constexpr auto kCopiedShown = 2200ms;        // long enough to take in that the text waits to be pasted by hand
constexpr auto kNotDeliveredShown = 2200ms;  // a sentence to read: the text is only in the history
constexpr auto kNothingHeardShown = 1400ms;  // three words to read; hidden on its own thread, nothing waits on it

// A notice at the end of a zib: no buttons, counting down, next to the caret; a heads-up (amber) or plain
// information.
surface::NoticeRequest zib_notice(std::string title, std::string detail, std::string icon, bool heads_up) {
    surface::NoticeRequest request;
    request.title = std::move(title);
    request.detail = std::move(detail);
    request.icon = std::move(icon);
    request.placement = surface::NoticePlacement::AtCursor;
    request.kind = heads_up ? surface::NoticeKind::HeadsUp : surface::NoticeKind::Info;
    return request;
}

long long whole_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<milliseconds>(d).count();
}

}  // namespace

void finish_zib(const std::shared_ptr<PipelineNeeds>& needs, const surface::Surface& surface,
                const CaptureResult& capture, const output::ForegroundApp& foreground, const output::Focus& focus,
                const PipelineSleep& given_sleep) {
    const PipelineSleep sleep = given_sleep ? given_sleep : [](milliseconds ms) { std::this_thread::sleep_for(ms); };
    core::road_mark(core::RoadMark::PipelineStart);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string raw = transcribe(capture.samples, capture.rate).value_or("");
    const auto parakeet_time = std::chrono::steady_clock::now() - t0;
    core::road_mark(core::RoadMark::Decoded);

    if (core::trim(raw).empty()) {
        core::log_line("zib: nothing recognised");
        const settings::Config config = settings::current_config();
        if (settings::beta_on(settings::Beta::NewIndicator, config)) {
            surface.chip->hide_chip();
            surface.notices->show_notice(
                zib_notice(
                    "Didn't catch that",
                    "No words came through. Hold " + std::string(talk_key_name(config.hotkey)) + ", talk, then let go.",
                    "warning", true),
                focus.caret);
        } else {
            surface.chip->set_chip_state(surface::ChipState::Problem, "Didn't catch that");
            hide_chip_after(surface.chip, kNothingHeardShown);
        }
        return;
    }

    const settings::Config config = settings::current_config();
    const tidy::Style style = tidy::choose_style(foreground.exe, foreground.title, config.appOverrides);
    const tidy::TidyResult tidied = tidy::tidy_transcript(raw, config, foreground.name, style);
    core::road_mark(core::RoadMark::Tidied);
    if (tidied.text.empty()) {
        surface.chip->hide_chip();
        return;
    }

    // Put the text out. A paste that fails goes to the clipboard instead; a copy that fails is reported.
    bool copied = false;
    bool delivered = true;
    const auto copy = [&] {
        copied = true;
        if (!output::copy_to_clipboard(tidied.text)) delivered = false;  // the copy logged why
    };
    if (focus.editability == output::FocusEditability::NotEditable || !output::can_paste_into_foreground()) {
        copy();
    } else {
        const bool restore = focus.editability == output::FocusEditability::Editable && config.restoreClipboard;
        if (!output::paste_text(tidied.text, restore)) {
            core::log_line("paste: paste failed");
            copy();
        }
    }

    const double seconds =
        capture.rate == 0 ? 0.0 : static_cast<double>(capture.samples.size()) / static_cast<double>(capture.rate);
    const std::string label = tidied.label.value_or("rules");
    core::log_line("zib: " + core::one_decimal(seconds) + "s audio, parakeet " +
                   std::to_string(whole_ms(parakeet_time)) + " ms, total " +
                   std::to_string(whole_ms(std::chrono::steady_clock::now() - t0)) + " ms, " + core::log_safe(label) +
                   " → " + core::log_safe(foreground.name) +
                   (!delivered ? " (not delivered)"
                    : copied   ? " (copied)"
                               : ""));
    core::log_line("zib road: " + core::road_marks_text());

    history::Zib zib =
        history::new_zib(foreground.name, foreground.exe, raw, tidied.text, capture.mic, tidied.label, seconds);
    zib.style = style.name;
    history::append_history(zib);
    needs->emit("main", "history-changed", core::Json());
    needs->zib_kept(zib);

    const bool new_indicator = settings::beta_on(settings::Beta::NewIndicator, config);
    if (!delivered) {
        // Neither pasted nor copied: no success is shown; the text is in the history.
        surface.chip->set_chip_state(surface::ChipState::Problem, "Couldn't paste or copy it. It's in your history.");
        sleep(kNotDeliveredShown);
        surface.chip->hide_chip();
        return;
    }
    if (new_indicator && copied) {
        surface.chip->hide_chip();
        surface.notices->show_notice(
            zib_notice("Copied · press Ctrl+V to paste", "No text box was selected.", "copy", false), focus.caret);
        return;
    }
    surface.chip->set_chip_state(copied ? surface::ChipState::Copied : surface::ChipState::Pasted, std::nullopt);
    sleep(copied ? kCopiedShown : kPastedShown);
    surface.chip->hide_chip();
    if (new_indicator && config.useLLM && !tidied.label) {
        surface.notices->show_notice(
            zib_notice("Inserted with basic cleanup", "Velmo Seed unavailable", "warning", true), focus.caret);
    }
}

}  // namespace tovik::dictation
