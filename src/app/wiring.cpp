#include "app/wiring.h"

#include <array>

#include "dictation/channel.h"
#include "dictation/engine.h"
#include "dictation/keyboard.h"
#include "dictation/mics.h"
#include "dictation/pipeline.h"
#include "dictation/speech_model.h"
#include "tidy/focus.h"
#include "tidy/output.h"
#include "tidy/styles.h"
#include "tidy/tidy.h"
#include "app/updates.h"
#include "updater/check.h"
#include "updater/runtime.h"
#include "updater/state_files.h"
#include "updater/updater.h"

namespace tovik::app {

void install_subsystem_hooks(App& app) {
    app.set_zib_phase = [updates = updater_needs_of(app)](int phase) {
        updater::set_zib_phase(*updates, phase >= 0 && phase <= 3 ? static_cast<updater::ZibPhase>(phase)
                                                                  : updater::ZibPhase::None);
    };
    app.critical_update_waiting = [] { return updater::critical_update_waiting(); };
    app.check_for_updates = [](const AppHandle& handle) { updater::start_check_task(updater_needs(handle)); };
    app.start_updater = [](const AppHandle& handle, bool at_login) {
        return updater::start_updater(updater_needs(handle), at_login);
    };
    app.choose_style = [](std::string_view exe, std::string_view title, const settings::Config& config) {
        return tidy::choose_style(exe, title, config.appOverrides);
    };
    app.tidy_transcript = [](const std::string& text, const settings::Config& config, const std::string& app_name,
                             const tidy::Style& style) { return tidy::tidy_transcript(text, config, app_name, style); };
    app.copy_to_clipboard = [](const std::string& text) -> std::expected<void, std::string> {
        if (tidy::copy_to_clipboard(text)) return {};
        return std::unexpected(std::string("no clipboard"));
    };
    app.paste_text = [](const std::string& text, bool restore) -> std::expected<void, std::string> {
        if (tidy::paste_text(text, restore)) return {};
        return std::unexpected(std::string("paste failed"));
    };
    app.can_paste_into_foreground = [] { return tidy::can_paste_into_foreground(); };
    app.foreground_app = [] { return tidy::foreground_app(); };
    app.inspect_focus = [] { return tidy::inspect_focus(); };
    app.caret_position = [] { return tidy::caret_position(); };
    app.tap_key = [](std::uint32_t vk) {
        const std::array<platform::KeyEvent, 2> keys{{{static_cast<std::uint16_t>(vk), false},
                                                      {static_cast<std::uint16_t>(vk), true}}};
        tidy::send_key_events(keys);
    };
    app.speech_model_present = [] { return dictation::speech_model_present(); };
    app.start_dictation = [](const AppHandle& handle) { start_dictation_threads(handle); };
    app.start_speech_model = [](const AppHandle& handle) { dictation::spawn_speech_model_install(handle); };
    app.start_pipeline = [](const AppHandle& handle, dictation::CaptureResult capture, tidy::ForegroundApp foreground,
                            tidy::Focus focus) { dictation::finish_zib(handle, capture, foreground, focus); };
}

void start_dictation_threads(const AppHandle& app) {
    auto [sender, receiver] = dictation::make_channel<dictation::KeyEvent>();
    dictation::keep_engine_sender(sender);
    dictation::spawn_keyboard_thread(sender);
    dictation::spawn_engine_thread(app, std::move(receiver));
    dictation::spawn_mics_thread(app);
}

}  // namespace tovik::app
