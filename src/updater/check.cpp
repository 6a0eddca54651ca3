/*
 * Runs one update check, from the feed's answer to a staged installer, and reports how it went.
 * check_body ends in an error, no update or a staged version; check_and_download turns that into
 * the failed flag, the log and the state event, and after a staging lets maybe_auto_install decide
 * about installing. The checking flag admits one check at a time, and settings_slot, read and
 * written under settings_mutex, holds the settings the checks use.
 */
#include "updater/check.h"

#include <filesystem>
#include <mutex>
#include <variant>

#include "core/files.h"
#include "core/log.h"
#include "core/process_state.h"
#include "core/tasks.h"
#include "updater/install.h"
#include "updater/runtime.h"
#include "updater/state_files.h"

namespace tovik::updater {

namespace {

std::mutex settings_mutex;
std::optional<UpdaterSettings> settings_slot;

struct NoUpdate {};
struct Staged {
    std::string version;
};
struct CheckError {
    std::string text;
};
using CheckResult = std::variant<CheckError, NoUpdate, Staged>;

// `critical` counts only as the JSON literal true in the feed's answer.
bool critical_in(const core::Json& raw) {
    if (!raw.is_object()) return false;
    const auto it = raw.find("critical");
    return it != raw.end() && it->is_boolean() && it->get<bool>();
}

CheckResult check_body() {
    // An installer that is already held ends the check before anything is sent, so the feed is not
    // asked again while one is waiting.
    if (auto held = pending_version()) return Staged{*held};

    const UpdaterSettings settings = updater_settings();
    if (auto ok = check_updater_settings(settings); !ok) return CheckError{ok.error()};
    auto found = check_feed(settings, running_version());
    if (!found) return CheckError{found.error()};
    if (!*found) return NoUpdate{};
    // Two layers come off here: the expected, tested for an error above, and the optional, which
    // is empty when the feed offers nothing newer.
    Update update = std::move(**found);

    const Ready ready{update.version, critical_in(update.raw), update.notes.value_or("")};
    const Saved saved = load_saved();
    const std::filesystem::path path = pending_installer_path();
    std::optional<std::string> bytes;
    // A staged installer is taken back only while it still passes the check: a broken or stale one would
    // fail every install and be taken back at every check.
    if (saved.ready && saved.ready->version == update.version) {
        if (auto on_disk = core::read_file(path, kMaxInstallerBytes); on_disk && verify_installer(*on_disk, update))
            bytes = std::move(*on_disk);
    }
    if (!bytes) {
        auto downloaded = download_installer(update);
        if (!downloaded) return CheckError{downloaded.error()};
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        // A failed write is only logged. The bytes in memory still reach put_pending, so this run
        // can install the update without the file.
        if (auto written = core::write_file(path, *downloaded); !written) {
            core::log_line("update: couldn't save " + path.filename().string() + " (" + written.error() + ")");
        }
        bytes = std::move(*downloaded);
    }
    save_ready(ready);
    // Copied out first, because the next line moves `update` away.
    const std::string version = update.version;
    put_pending(PendingUpdate{std::move(update), std::move(*bytes)});
    return Staged{version};
}

}  // namespace

UpdaterSettings updater_settings() {
    std::lock_guard lock(settings_mutex);
    if (!settings_slot) settings_slot = builtin_updater_settings();
    // Returned by value: a running check keeps its own copy, and set_updater_settings affects only
    // later calls.
    return *settings_slot;
}

void set_updater_settings(UpdaterSettings settings) {
    std::lock_guard lock(settings_mutex);
    settings_slot = std::move(settings);
}

void check_and_download(const core::MainWindowHandle& main_window) {
    // The exchange tests and sets in one step, so two threads can't both get past it; the one that
    // reads back true leaves without an event.
    if (checking_flag().exchange(true)) return;
    emit_update_state(*main_window);
    const CheckResult result = check_body();
    // Lowered before the result is handled, so the flag is already down when the install rule and
    // the closing event run.
    checking_flag().exchange(false);
    if (const auto* error = std::get_if<CheckError>(&result)) {
        core::log_line("update check: " + core::log_safe(error->text));
        failed_flag().exchange(true);
    } else {
        failed_flag().exchange(false);
        mark_checked();
        if (const auto* staged = std::get_if<Staged>(&result)) {
            core::log_line("update " + staged->version + " downloaded, waiting for " +
                           (install_waits_for_user() ? std::string(kWaitsForInstall) : std::string("a safe moment")));
            maybe_auto_install(main_window, "downloaded");
        }
    }
    emit_update_state(*main_window);
}

void start_check_task(const core::MainWindowHandle& main_window) {
    core::run_on_worker([main_window] { check_and_download(main_window); });
}

void start_install_pressed_task(const core::MainWindowHandle& main_window) {
    core::run_on_worker([main_window] {
        // The install step runs whatever the check came to; install_and_relaunch returns without
        // effect when no update is held.
        check_and_download(main_window);
        install_and_relaunch(main_window, "Install pressed", true);
    });
}

namespace {

// Tests' set-up back to the real one: the build's updater settings.
[[maybe_unused]] const bool kBuiltinUpdaterSettings = core::register_process_state(core::ProcessState::SetUps, [] {
    std::lock_guard lock(settings_mutex);
    settings_slot.reset();
});

}  // namespace

}  // namespace tovik::updater
