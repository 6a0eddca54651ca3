// What dictation needs of the program and the surface it drives, recording each call as a line of text;
// and a pipeline run that records what the engine hands it.
#pragma once

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/engine.h"
#include "dictation/mic_problem.h"
#include "dictation/mics.h"
#include "dictation/speech_model.h"
#include "surface/surface.h"
#include "platform/fake/fakes.h"

namespace tovik::test {

class RecordingNeeds final : public dictation::EngineNeeds,
                             public dictation::SpeechModelNeeds,
                             public surface::Indicator,
                             public surface::NoticeSlot {
public:
    void emit(std::string_view window, std::string_view event, const core::Json& payload) override {
        note("emit " + std::string(window) + " " + std::string(event) + " " + payload.dump());
    }
    void show_main_window() override { note("show_main_window"); }
    void place_chip(const std::optional<output::CaretPoint>& caret, surface::ChipState state,
                    const std::optional<std::string>& t) override {
        note("place_chip " + std::string(caret ? "caret " : "pointer ") + std::string(surface::chip_state_name(state)) +
             text(t));
    }
    void set_chip_state(surface::ChipState state, const std::optional<std::string>& t) override {
        note("set_chip_state " + std::string(surface::chip_state_name(state)) + text(t));
    }
    void hide_chip() override { note("hide_chip"); }
    // As the chip sends it: "emit chip chip-level {level or null}".
    void chip_level(float level) override {
        emit("chip", "chip-level", std::isfinite(level) ? core::Json(level) : core::Json(nullptr));
    }
    // "notice {caret|pointer} {title} / {detail}"; the request is kept (notices()).
    void show_notice(surface::NoticeRequest request, const std::optional<output::CaretPoint>& caret) override {
        note("notice " + std::string(caret ? "caret " : "pointer ") + request.title + " / " + request.detail);
        std::lock_guard lock(mutex_);
        notices_.push_back(std::move(request));
    }
    std::vector<surface::NoticeRequest> notices() {
        std::lock_guard lock(mutex_);
        return std::move(notices_);
    }
    void speech_model_settled(const std::optional<std::string>& problem, bool mic_blocked) override {
        note("model_settled " + problem.value_or("-") + (mic_blocked ? " blocked" : ""));
    }
    void zib_starting() override { note("zib_starting"); }
    void hide_notice() override { note("hide_notice"); }
    void notice_key(std::uint32_t code) override { note("notice_key " + std::to_string(code)); }
    void warm_tidy_up(const output::ForegroundApp& fg) override { note("warm_tidy_up " + fg.exe); }
    void zib_kept(const history::Zib& zib) override { note("zib_kept " + zib.text); }
    // Stands for the end-of-zib pipeline: notes "run_pipeline {exe}" and keeps the capture.
    dictation::PipelineRun pipeline_run() {
        return [this](dictation::CaptureResult capture, output::ForegroundApp fg, output::Focus) {
            note("run_pipeline " + fg.exe);
            thread_local int zibs_on_this_thread = 0;
            std::lock_guard lock(mutex_);
            captures_.push_back(std::move(capture));
            pipeline_turns_.push_back(++zibs_on_this_thread);
        };
    }
    // From now on, before each call, notes the key batches sent through `input` since the last call as
    // "keys {batch}" (FakeInput's form), so they show in order with the calls.
    void watch_keys(std::shared_ptr<platform::fake::FakeInput> input) {
        std::lock_guard lock(mutex_);
        input_ = std::move(input);
        keys_seen_ = input_->batches.size();
    }
    // Kept apart from the lines: the phase follows every zib.
    void zib_phase_changed(dictation::ZibPhase phase) override {
        std::lock_guard lock(mutex_);
        phases_.push_back(phase);
    }
    std::vector<dictation::ZibPhase> phases() {
        std::lock_guard lock(mutex_);
        return phases_;
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        auto out = std::move(lines_);
        lines_.clear();
        return out;
    }
    std::vector<dictation::CaptureResult> captures() {
        std::lock_guard lock(mutex_);
        return captures_;
    }
    // Per run_pipeline, how many zibs its thread had run by then, that one included.
    std::vector<int> pipeline_turns() {
        std::lock_guard lock(mutex_);
        return pipeline_turns_;
    }

private:
    static std::string text(const std::optional<std::string>& t) { return t ? " " + *t : std::string(); }
    void note(std::string line) {
        std::lock_guard lock(mutex_);
        if (input_) {
            for (; keys_seen_ < input_->batches.size(); ++keys_seen_)
                lines_.push_back("keys " + input_->batches[keys_seen_]);
        }
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::shared_ptr<platform::fake::FakeInput> input_;
    std::size_t keys_seen_ = 0;
    std::vector<std::string> lines_;
    std::vector<dictation::CaptureResult> captures_;
    std::vector<dictation::ZibPhase> phases_;
    std::vector<int> pipeline_turns_;
    std::vector<surface::NoticeRequest> notices_;
};

// Copies share one recorder.
struct RecordingApp {
    std::shared_ptr<RecordingNeeds> app = std::make_shared<RecordingNeeds>();
    std::vector<std::string> take() { return app->take(); }
    std::vector<dictation::CaptureResult> captures() { return app->captures(); }
    dictation::PipelineRun pipeline_run() { return app->pipeline_run(); }
    // The indicator and the notice slot, both recorded with the needs' calls.
    surface::Surface surface() const { return {app, app}; }
};

}  // namespace tovik::test
