/*
 * Passes dictation's calls on to the rest of the program: page events and the main window go
 * straight to the application handle, while the startup notes and the to-do search each get a
 * needs object made from that handle for the call. The model's warm-up needs no handle. Beyond the
 * handle the object keeps no state.
 */
#include "app/dictation_needs_app.h"

#include "app/local_model_link.h"
#include "app/startup_needs_app.h"
#include "app/todo_needs_app.h"
#include "output/focus_inspection.h"
#include "todos/todo_pass.h"
#include "updater/runtime.h"

namespace tovik::app {

namespace {

// The two enums are separate types, so phases are matched by name and not cast. With no default
// case, compilers can warn when a new phase is left out; Idle, like a value outside the enum, ends
// as None.
updater::ZibPhase updater_phase(dictation::ZibPhase phase) {
    switch (phase) {
        case dictation::ZibPhase::Talking:
            return updater::ZibPhase::Talking;
        case dictation::ZibPhase::HandsFree:
            return updater::ZibPhase::HandsFree;
        case dictation::ZibPhase::Tidying:
            return updater::ZibPhase::Tidying;
        case dictation::ZibPhase::Idle:
            break;
    }
    return updater::ZibPhase::None;
}

}  // namespace

std::shared_ptr<AppDictationNeeds> make_dictation_needs(const AppHandle& app) {
    return std::make_shared<AppDictationNeeds>(app);
}

void AppDictationNeeds::emit(std::string_view window, std::string_view event, const core::Json& payload) {
    app_->emit(window, event, payload);
}

void AppDictationNeeds::show_main_window() { app_->show_main_window(); }

void AppDictationNeeds::zib_starting() { startup::startup_note_on_zib(make_startup_needs(app_)); }

void AppDictationNeeds::speech_model_settled(const std::optional<std::string>& problem, bool mic_blocked) {
    startup::startup_model_ready(make_startup_needs(app_), startup::ModelOutcome{problem, mic_blocked});
}

void AppDictationNeeds::warm_tidy_up(const output::ForegroundApp& foreground) { prime_local_model(foreground); }

void AppDictationNeeds::zib_kept(const history::Zib& zib) { todos::spot_todos_in_zib(make_todo_needs(app_), zib); }

void AppDictationNeeds::zib_phase_changed(dictation::ZibPhase phase) {
    updater::set_zib_phase(*app_->main_window(), updater_phase(phase));
}

}  // namespace tovik::app
