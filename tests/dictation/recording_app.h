// An application handle whose engine hand-over points record each call as a line of text.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "dictation/mic_problem.h"

namespace tovik::test {

struct RecordingApp {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<dictation::CaptureResult>> pipelines =
        std::make_shared<std::vector<dictation::CaptureResult>>();
    app::AppHandle app = std::make_shared<app::App>();

    RecordingApp() {
        auto note = [m = mutex, l = lines](std::string line) {
            std::lock_guard lock(*m);
            l->push_back(std::move(line));
        };
        auto text = [](const std::optional<std::string>& t) { return t ? " " + *t : std::string(); };
        app->emit = [note](std::string_view window, std::string_view event, const core::Json& payload) {
            note("emit " + std::string(window) + " " + std::string(event) + " " + payload.dump());
        };
        app->place_chip = [note, text](const std::optional<tidy::CaretPoint>& caret, std::string_view state,
                                       const std::optional<std::string>& t) {
            note("place_chip " + std::string(caret ? "caret " : "pointer ") + std::string(state) + text(t));
        };
        app->set_chip_state = [note, text](std::string_view state, const std::optional<std::string>& t) {
            note("set_chip_state " + std::string(state) + text(t));
        };
        app->hide_chip = [note] { note("hide_chip"); };
        app->hide_notice = [note] { note("hide_notice"); };
        app->notice_key = [note](std::uint32_t code) { note("notice_key " + std::to_string(code)); };
        app->show_mic_problem_notice = [note](dictation::MicProblem kind) {
            note("mic_problem_notice " + std::string(dictation::mic_problem_log_name(kind)));
        };
        app->show_mic_changed_notice = [note](bool disconnected, const std::string& old_mic, const std::string& new_mic) {
            note("mic_changed_notice " + std::string(disconnected ? "disconnected " : "changed ") + old_mic + " -> " +
                 new_mic);
        };
        app->show_main_window = [note] { note("show_main_window"); };
        app->foreground_app = [] { return tidy::ForegroundApp{"notepad", "notepad.exe", "Untitled"}; };
        app->inspect_focus = [] {
            return tidy::Focus{tidy::CaretPoint{10, 20, 16}, "text box", tidy::FocusEditability::Editable};
        };
        app->caret_position = [] { return std::optional<tidy::CaretPoint>(tidy::CaretPoint{1, 2, 3}); };
        app->tap_key = [note](std::uint32_t vk) { note("tap_key " + std::to_string(vk)); };
        app->set_zib_phase = [note](int phase) { note("phase " + std::to_string(phase)); };
        app->startup_note_on_zib = [note] { note("startup_note_on_zib"); };
        app->speech_model_present = [] { return true; };
        app->warm_local_model = [note](const app::AppHandle&, const tidy::ForegroundApp& fg) {
            note("warm_local_model " + fg.exe);
        };
        app->start_pipeline = [note, m = mutex, p = pipelines](const app::AppHandle&, dictation::CaptureResult capture,
                                                                tidy::ForegroundApp fg, tidy::Focus) {
            note("start_pipeline " + fg.exe);
            std::lock_guard lock(*m);
            p->push_back(std::move(capture));
        };
    }

    std::vector<std::string> take() {
        std::lock_guard lock(*mutex);
        auto out = std::move(*lines);
        lines->clear();
        return out;
    }
    std::vector<dictation::CaptureResult> captures() {
        std::lock_guard lock(*mutex);
        return *pipelines;
    }
};

}  // namespace tovik::test
