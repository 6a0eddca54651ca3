#include "app/dictation_needs_app.h"

#include "app/local_model_link.h"
#include "app/todo_needs_app.h"
#include "output/focus_inspection.h"
#include "todos/todo_pass.h"
#include "updater/runtime.h"

namespace tovik::app {

namespace {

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

void AppDictationNeeds::place_chip(const std::optional<output::CaretPoint>& caret, dictation::ChipState state,
                                   const std::optional<std::string>& text) {
    app_->place_chip(caret, state, text);
}

void AppDictationNeeds::set_chip_state(dictation::ChipState state, const std::optional<std::string>& text) {
    app_->set_chip_state(state, text);
}

void AppDictationNeeds::hide_chip() { app_->hide_chip(); }

void AppDictationNeeds::hide_notice() { app_->hide_notice(); }

void AppDictationNeeds::notice_key(std::uint32_t code) { app_->notice_key(code); }

void AppDictationNeeds::show_zib_notice(dictation::ZibNotice notice, const std::optional<output::CaretPoint>& caret) {
    NoticeRequest request;
    request.title = std::move(notice.title);
    request.detail = std::move(notice.detail);
    request.icon = std::move(notice.icon);
    request.placement = NoticePlacement::AtCursor;
    request.kind = notice.heads_up ? NoticeKind::HeadsUp : NoticeKind::Info;
    app_->show_notice(std::move(request), caret);
}

void AppDictationNeeds::show_mic_problem_notice(dictation::MicProblem kind) { app_->show_mic_problem_notice(kind); }

void AppDictationNeeds::show_mic_changed_notice(bool disconnected, const std::string& old_mic,
                                                const std::string& new_mic) {
    app_->show_mic_changed_notice(disconnected, old_mic, new_mic);
}

void AppDictationNeeds::zib_starting() { app_->zib_starting(); }

void AppDictationNeeds::speech_model_settled(const std::optional<std::string>& problem, bool mic_blocked) {
    app_->speech_model_settled(problem, mic_blocked);
}

void AppDictationNeeds::warm_tidy_up(const output::ForegroundApp& foreground) { prime_local_model(foreground); }

void AppDictationNeeds::zib_kept(const history::Zib& zib) { todos::spot_todos_in_zib(make_todo_needs(app_), zib); }

void AppDictationNeeds::zib_phase_changed(dictation::ZibPhase phase) {
    updater::set_zib_phase(*app_->main_window(), updater_phase(phase));
}

}  // namespace tovik::app
