// Dictation's needs of the running program, served by the application handle: the pages, the startup
// notes, the local model's warm-up, the to-dos of a kept zib and the updater's phase. The indicator and
// the notice window dictation reaches through the surface (App::side_surface).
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

class AppDictationNeeds final : public dictation::EngineNeeds, public dictation::SpeechModelNeeds {
public:
    explicit AppDictationNeeds(AppHandle app) : app_(std::move(app)) {}

    // ---- the pages
    void emit(std::string_view window, std::string_view event, const core::Json& payload) override;
    void show_main_window() override;

    // ---- the startup notes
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
