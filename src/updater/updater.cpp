/*
 * Keeps update checks running and starts installs. start_updater first drops a stale staged update
 * through prepare_updater, then starts a repeating thread whose passes call updater_pass with one
 * next_check kept between them. press_install is the other way in, for an install the user asks
 * for.
 */
#include "updater/updater.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/mono_clock.h"
#include "core/semver.h"
#include "core/tasks.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/runtime.h"
#include "updater/state_files.h"

namespace tovik::updater {

namespace {

constexpr auto kRulePass = std::chrono::seconds(30);

}  // namespace

void updater_pass(const core::MainWindowHandle& main_window, std::optional<core::MonoTime>& next_check) {
    if (!next_check || core::mono_now() >= *next_check) {
        check_and_download(main_window);
        next_check = core::mono_now() + kCheckEvery;
    }
    maybe_auto_install(main_window, "idle");
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
    auto a = core::SemVer::parse(candidate);
    auto b = core::SemVer::parse(running);
    // A text that doesn't parse gives false, and so does an equal version: prepare_updater clears
    // a staged 1.4.0 once 1.4.0 is running.
    return a && b && *a > *b;
}

void prepare_updater(bool at_login) {
    const std::string version = running_version();
    const Saved saved = load_saved();
    if (saved.ready && !is_newer_version(saved.ready->version, version)) {
        clear_ready();
        // With an error_code, remove reports a failure instead of throwing, so a file that can't
        // be deleted doesn't stop the start-up.
        std::error_code ec;
        std::filesystem::remove(pending_installer_path(), ec);
        std::filesystem::remove(installer_run_path(), ec);
    }
    at_login_flag().store(at_login);
}

std::expected<void, std::string> start_updater(const core::MainWindowHandle& main_window, bool at_login) {
    prepare_updater(at_login);
    // Shared with the thread's function, which outlives this call, so the due time lasts from pass
    // to pass. It starts empty, which makes the first pass check at once.
    auto next_check = std::make_shared<std::optional<core::MonoTime>>();
    try {
        core::keep_for_process(std::make_unique<core::RepeatingThread>(
            "updates", std::chrono::milliseconds(0), kRulePass, [main_window, next_check] { updater_pass(main_window, *next_check); }));
    } catch (const std::system_error& e) {
        return std::unexpected("updates thread: " + std::string(e.what()));
    }
    return {};
}

std::optional<Relaunch> take_relaunch_and_log() {
    auto relaunch = take_relaunch();
    if (relaunch) core::log_line("updated from " + core::log_safe(relaunch->from) + " to " + core::log_safe(relaunch->to));
    return relaunch;
}

void press_install(const core::MainWindowHandle& main_window) {
    if (zib_under_way()) return;
    if (pending_held()) {
        install_and_relaunch(main_window, "Install pressed", true);
    } else {
        start_install_pressed_task(main_window);
    }
}

}  // namespace tovik::updater
