#include "app/open_link.h"
#include "app/wiring.h"

#include "app/local_model_link.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "account/sync_schedule.h"
#include "account/sync_state.h"
#include "app/chip.h"
#include "app/notice.h"
#include "app/moment_needs_app.h"
#include "app/todo_needs_app.h"
#include "dictation/channel.h"
#include "dictation/engine.h"
#include "dictation/key_settings.h"
#include "dictation/keyboard.h"
#include "dictation/mics.h"
#include "dictation/pipeline.h"
#include "dictation/speech_model.h"
#include "output/focus_inspection.h"
#include "output/text_output.h"
#include "history/history.h"
#include "tidy/styles.h"
#include "tidy/tidy.h"
#include "google/status.h"
#include "todos/todo_commands.h"
#include "todos/todo_pass.h"
#include "updater/runtime.h"
#include "updater/updater.h"

namespace tovik::app {

namespace {

[[noreturn]] void not_wired(const char* part) {
    std::fprintf(stderr, "not wired: %s\n", part);
    std::abort();
}

}  // namespace

void App::install_windows(std::shared_ptr<Windows> windows) { windows_ = std::move(windows); }

void App::install_side_windows(std::shared_ptr<Chip> chip, std::shared_ptr<Notices> notices) {
    chip_ = std::move(chip);
    notices_ = std::move(notices);
}

std::expected<void, std::string> App::check_wiring() const {
    std::string missing;
    const auto note = [&](bool wired, std::string_view part) {
        if (wired) return;
        if (!missing.empty()) missing += ", ";
        missing += part;
    };
    note(windows_ != nullptr, "windows");
    note(chip_ != nullptr, "indicator");
    note(notices_ != nullptr, "notices");
    if (missing.empty()) return {};
    return std::unexpected("not wired: " + missing);
}

Windows& App::windows() const {
    if (!windows_) not_wired("windows");
    return *windows_;
}

Chip& App::chip() const {
    if (!chip_) not_wired("indicator");
    return *chip_;
}

Notices& App::notices() const {
    if (!notices_) not_wired("notices");
    return *notices_;
}

void App::emit(std::string_view window, std::string_view event, const core::Json& payload) {
    windows().emit(window, event, payload);
}

void App::show_main_window() { windows().show_main_window(); }

void App::exit_app(int code) { windows().exit_app(code); }

void App::emit_to_main(std::string_view event, const core::OrderedJson& payload) { windows().emit("main", event, payload); }

std::optional<bool> App::main_window_visible() { return windows().main_window_visible(); }

void App::exit_program(int code) { exit_app(code); }

void App::place_chip(const std::optional<output::CaretPoint>& caret, dictation::ChipState state,
                     const std::optional<std::string>& text) {
    chip().place(caret, dictation::chip_state_name(state), text);
}

void App::set_chip_state(dictation::ChipState state, const std::optional<std::string>& text) {
    chip().set_state(dictation::chip_state_name(state), text);
}

void App::hide_chip() { chip().hide(); }

void App::show_notice(NoticeRequest request, const std::optional<output::CaretPoint>& caret) {
    notices().show(std::move(request), caret);
}

void App::hide_notice() { notices().hide(); }

void App::notice_key(std::uint32_t code) { notices().key(code); }

void App::layout_notice(std::uint64_t id, const Rect& card, const std::vector<Rect>& buttons) {
    notices().layout(id, card, buttons);
}

void App::press_notice(std::uint64_t id, std::size_t button, std::optional<std::size_t> choice) {
    notices().press(id, button, choice);
}

void App::finish_notice(std::uint64_t id) { notices().finish(id); }

void App::show_zib_notice(dictation::ZibNotice notice, const std::optional<output::CaretPoint>& caret) {
    NoticeRequest request;
    request.title = std::move(notice.title);
    request.detail = std::move(notice.detail);
    request.icon = std::move(notice.icon);
    request.placement = NoticePlacement::AtCursor;
    request.kind = notice.heads_up ? NoticeKind::HeadsUp : NoticeKind::Info;
    show_notice(std::move(request), caret);
}

std::optional<output::CaretPoint> App::caret_position() {
    if (auto caret = output::caret_position()) return caret;
    return output::uia_caret_position();
}

output::ForegroundApp App::foreground_app() { return output::foreground_app(); }

output::Focus App::inspect_focus() { return output::inspect_focus(); }

void App::warm_tidy_up(const output::ForegroundApp& foreground) { prime_local_model(foreground); }

void App::tap_key(std::uint32_t vk) {
    const std::array<platform::KeyEvent, 2> keys{{{static_cast<std::uint16_t>(vk), false},
                                                  {static_cast<std::uint16_t>(vk), true}}};
    output::send_key_events(keys);
}

std::expected<void, std::string> App::copy_to_clipboard(const std::string& text) {
    if (output::copy_to_clipboard(text)) return {};
    return std::unexpected(std::string("no clipboard"));
}

std::expected<void, std::string> App::paste_text(const std::string& text, bool restore) {
    if (output::paste_text(text, restore)) return {};
    return std::unexpected(std::string("paste failed"));
}

bool App::can_paste_into_foreground() { return output::can_paste_into_foreground(); }

tidy::Style App::choose_style(std::string_view exe, std::string_view title, const settings::Config& config) {
    return tidy::choose_style(exe, title, config.appOverrides);
}

tidy::TidyResult App::tidy_transcript(const std::string& text, const settings::Config& config,
                                      const std::string& app_name, const tidy::Style& style) {
    return tidy::tidy_transcript(text, config, app_name, style);
}

void App::run_pipeline(dictation::CaptureResult capture, output::ForegroundApp foreground, output::Focus focus) {
    dictation::finish_zib(shared_from_this(), capture, foreground, focus);
}

namespace {

updater::ZibPhase updater_phase(dictation::ZibPhase phase) {
    switch (phase) {
        case dictation::ZibPhase::Talking: return updater::ZibPhase::Talking;
        case dictation::ZibPhase::HandsFree: return updater::ZibPhase::HandsFree;
        case dictation::ZibPhase::Tidying: return updater::ZibPhase::Tidying;
        case dictation::ZibPhase::Idle: break;
    }
    return updater::ZibPhase::None;
}

}  // namespace

void App::zib_phase_changed(dictation::ZibPhase phase) { updater::set_zib_phase(*this, updater_phase(phase)); }

void App::apply_key_settings(const settings::Config& config) { dictation::apply_key_settings(config); }

std::expected<void, std::string> App::clear_history() { return history::save_history({}); }

std::expected<void, std::string> App::open_in_browser(std::string_view url) { return open_link_in_browser(url); }

void App::sync_now() { account::schedule_sync(shared_from_this(), std::chrono::milliseconds(0)); }

void App::reset_sync_state() { account::reset_sync_state(); }

settings::SettingsNeeds& App::settings_needs() { return *this; }

void App::stamp_changed_settings(const settings::Config& old, const settings::Config& now) {
    account::stamp_changed_settings(shared_from_this(), old, now);
}

void App::apply_google_completions() { todos::apply_google_completions(make_todo_needs(shared_from_this())); }

void App::zib_kept(const history::Zib& zib) { todos::spot_todos_in_zib(make_todo_needs(shared_from_this()), zib); }

void App::start_local_model() {
    // The listener keeps the handle for the life of the process (only the first registration counts).
    process_local_model().start([self = shared_from_this()](const tidy::LocalModelState& state) {
        self->emit("main", "local-model-state", core::Json::parse(tidy::local_model_state_json(state).dump()));
    });
}

void App::stop_local_model() { process_local_model().unload(); }

void App::backfill_todos() { todos::backfill_todos(make_todo_needs(shared_from_this())); }

void start_dictation_threads(const AppHandle& app) {
    auto [sender, receiver] = dictation::make_channel<dictation::KeyEvent>();
    dictation::keep_engine_sender(sender);
    dictation::spawn_keyboard_thread(sender);
    dictation::spawn_engine_thread(app, std::move(receiver));
    dictation::spawn_mics_thread(app);
}

SetupSubsystems running_subsystems() {
    return {
        [](const AppHandle& app) { start_dictation_threads(app); },
        [](const AppHandle& app) { dictation::spawn_speech_model_install(app); },
        [](const AppHandle& app) { account::start_sync_thread(app); },
        [](const AppHandle& app) {
            todos::backfill_todos(make_todo_needs(app));
            start_todo_reminders(app);
        },
        [](const AppHandle& app) { google::start_google_thread(app); },
        [](const AppHandle& app) { start_moments_thread(app); },
        [](const AppHandle& app, bool at_login) { return updater::start_updater(app, at_login); },
    };
}

}  // namespace tovik::app
