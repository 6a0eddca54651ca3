// Dictation's needs of the running program, served by the application handle: the indicator, the
// notice window, the pages, the startup notes, the local model's warm-up, the to-dos of a kept zib and
// the updater's phase.
#pragma once

#include <memory>

#include "app/app.h"
#include "dictation/engine.h"
#include "dictation/mics.h"
#include "dictation/pipeline.h"
#include "dictation/speech_model.h"

namespace tovik::app {

// One object serves every dictation need (the engine, the pipeline, the microphone watcher, the speech
// model's install and the microphone check). It keeps `app` alive as long as it lives. Cheap; any thread.
class AppDictationNeeds;
std::shared_ptr<AppDictationNeeds> make_dictation_needs(const AppHandle& app);

class AppDictationNeeds final : public dictation::EngineNeeds,
                                public dictation::MicWatchNeeds,
                                public dictation::SpeechModelNeeds {
public:
    explicit AppDictationNeeds(AppHandle app) : app_(std::move(app)) {}

    // ---- the pages
    void emit(std::string_view window, std::string_view event, const core::Json& payload) override;
    void show_main_window() override;

    // ---- the indicator
    void place_chip(const std::optional<output::CaretPoint>& caret, dictation::ChipState state,
                    const std::optional<std::string>& text) override;
    void set_chip_state(dictation::ChipState state, const std::optional<std::string>& text) override;
    void hide_chip() override;

    // ---- the notice window and the startup notes
    void hide_notice() override;
    void notice_key(std::uint32_t code) override;
    void show_zib_notice(dictation::ZibNotice notice, const std::optional<output::CaretPoint>& caret) override;
    void show_mic_problem_notice(dictation::MicProblem kind) override;
    void show_mic_changed_notice(bool disconnected, const std::string& old_mic, const std::string& new_mic) override;
    void zib_starting() override;
    void speech_model_settled(const std::optional<std::string>& problem, bool mic_blocked) override;

    // ---- the tidy-up's warm-up and the end of a zib
    void warm_tidy_up(const output::ForegroundApp& foreground) override;
    // Looks for to-dos in the zib.
    void zib_kept(const history::Zib& zib) override;
    // Hands the phase on to the updater.
    void zib_phase_changed(dictation::ZibPhase phase) override;

private:
    const AppHandle app_;
};

}  // namespace tovik::app
