/*
 * Brings the application up in a fixed order, does the last work at exit, and can run a function
 * on a thread with a stack of chosen size. setup_app first settles what kind of start this is
 * (first run, after an update, at login); the answers then decide the start-up note, whether the
 * window shows and whether the speech model loads. A step that fails returns its error at once,
 * and the steps before it are not undone.
 */
#include "app/start.h"

#include <pthread.h>

#include <algorithm>

#include "app/main_window_focus.h"
#include "app/open_at_login.h"
#include "app/second_instance.h"
#include "app/settings_needs_app.h"
#include "app/startup_needs_app.h"
#include "startup/startup_file.h"
#include "core/log.h"
#include "dictation/key_settings.h"
#include "dictation/speech_model.h"
#include "platform/desktop.h"
#include "settings/apply.h"
#include "settings/data_folder.h"
#include "settings/store.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace tovik::app {

bool started_at_login(const std::vector<std::string>& args) {
    return std::ranges::find(args, kBackgroundArg) != args.end();
}

std::string start_line(std::string_view version, bool at_login) {
    return "Tovik " + std::string(version) + " starting" + (at_login ? " at login" : "");
}

std::expected<void, std::string> setup_app(const AppHandle& app, const std::vector<std::string>& args,
                                           const SetupShell& shell, const SetupSubsystems& subsystems) {
    const AppHandle handle = app;
    // Every hook is checked before the first step with an effect, so an incomplete set fails
    // without touching the settings or the relaunch record.
    if (!shell.create_chip_window || !shell.create_notice_window || !shell.build_tray || !shell.after_first_paint)
        return std::unexpected(std::string("not wired: shell"));
    if (!subsystems.start_dictation || !subsystems.start_speech_model || !subsystems.start_sync ||
        !subsystems.start_todos || !subsystems.start_google || !subsystems.start_moments || !subsystems.start_updater)
        return std::unexpected(std::string("not wired: subsystems"));
    // First run is decided before anything can read or write the settings.
    const bool first_run = !settings::settings_file_exists();
    // An install leaves relaunch.json for this start: "updated from {} to {}" is logged first, and an
    // install at a safe moment keeps the window hidden.
    const std::optional<updater::Relaunch> relaunch = updater::take_relaunch_and_log();
    const bool at_login = started_at_login(args);
    // A login start is hidden whatever the relaunch record says. Otherwise only a record with
    // show_window false hides the window; with no record the start is visible.
    const bool hidden = at_login || (relaunch && !relaunch->show_window);

    core::log_line(start_line(kVersion, at_login));
    if (auto line = platform::desktop_routes_line(platform::current_desktop_routes()); !line.empty())
        core::log_line(line);

    // A first run saves the settings here, so asking settings_file_exists() after this call would
    // no longer tell a first run.
    sync_open_at_login(handle, first_run);

    if (auto made = shell.create_chip_window(); !made) return std::unexpected(made.error());
    if (auto made = shell.create_notice_window(); !made) return std::unexpected(made.error());
    if (auto wired = handle->check_wiring(); !wired) return wired;

    // The startup notes count this start and answer whether two earlier starts did not finish.
    using startup::StartKind;
    // An update outranks a login: a start with --background that finds a relaunch record counts as
    // AfterUpdate, though at_login stays true for the log line and the updater.
    const StartKind start_kind = relaunch ? StartKind::AfterUpdate : at_login ? StartKind::AtLogin : StartKind::Normal;
    std::optional<startup::Relaunch> note_relaunch;
    if (relaunch) note_relaunch = startup::Relaunch{relaunch->from, relaunch->to, relaunch->notes};
    const bool stopped_twice =
        startup::start_startup_notes(make_startup_needs(handle), start_kind, std::move(note_relaunch));

    if (auto made = shell.build_tray(); !made) return std::unexpected(made.error());

    // Read after sync_open_at_login, which may have saved openAtLogin. The same copy serves the
    // key settings here and the local model check below.
    const settings::Config config = settings::current_config();
    dictation::apply_key_settings(config);

    subsystems.start_dictation(handle);

    listen_main_window_focus(handle);

    // A hidden start stays hidden only when the speech model is installed or partly downloaded.
    const bool model_ok = dictation::speech_model_present() || dictation::has_partial_download();
    // A login start without a model gives !(true && false), so the window shows.
    const bool shown = !(hidden && model_ok);
    if (shown) handle->show_main_window();
    // Without a usable model the count of unfinished starts goes back to 0.
    if (!model_ok) startup::reset_start_attempts();

    // After two unfinished starts the model is not started by itself. The listener registered next
    // is the way on: its event resets the count and starts the model install.
    if (!stopped_twice) subsystems.start_speech_model(handle);
    listen_start_anyway(handle);
    if (settings::local_model_feature_on(config)) make_settings_needs(handle)->start_local_model();
    listen_deep_links(handle);

    subsystems.start_sync(handle);
    subsystems.start_todos(handle);
    subsystems.start_google(handle);
    subsystems.start_moments(handle);

    // The only subsystem start that can fail; by now the others have already been started.
    if (auto started = subsystems.start_updater(handle, at_login); !started) return std::unexpected(started.error());

    shell.after_first_paint(shown);
    return {};
}

// Resets the count so that a run ending through this event isn't taken for an unfinished start.
void on_exit_event(const AppHandle&) {
    startup::reset_start_attempts();
    updater::install_on_quit();
}

namespace {

// Carries the body through the single pointer a pthread entry takes. It points at the caller's
// function without copying it.
struct StackBody {
    const std::function<void()>* body;
};

// An exception must not leave the body: it can't cross to the waiting thread and would end the
// process.
void* run_stack_body(void* raw) {
    (*static_cast<StackBody*>(raw)->body)();
    return nullptr;
}

}  // namespace

bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // The system refuses a size below its minimum, in which case the body never runs.
    if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
        pthread_attr_destroy(&attr);
        return false;
    }
    // Lives in this frame and is read by the new thread, so the join below must stay: returning
    // earlier would leave that thread with a dangling pointer.
    StackBody state{&body};
    pthread_t thread;
    const int created = pthread_create(&thread, &attr, run_stack_body, &state);
    // The attributes matter only while the thread is created, so they can go before the join, on
    // success and failure alike.
    pthread_attr_destroy(&attr);
    if (created != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace tovik::app
