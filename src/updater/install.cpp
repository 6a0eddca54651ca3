/*
 * Decides when a held update may be installed, and carries the install out. safe_moment is a rule
 * on plain facts without side effects; maybe_auto_install gathers those facts and, given a moment,
 * calls install_and_relaunch, which takes the held update, verifies it again, installs it and ends
 * the program. install_on_quit installs without leaving a relaunch note. Where a package manager
 * did the work, installed_flag tells start_installed_version to bring up the new version.
 */
#include "updater/install.h"

#include <chrono>

#include "core/files.h"
#include "core/log.h"
#include "core/time.h"
#include "platform/platform.h"
#include "platform/update_target.h"
#include "settings/store.h"
#include "updater/state_files.h"

namespace tovik::updater {

namespace {

constexpr std::uint64_t kQuietAfterZib = 600;        // seconds without a zib before a safe moment
constexpr std::uint64_t kAwayIdle = 600;             // seconds without input that count as stepped away
constexpr std::uint64_t kMinIdle = 2;                // not while the user is typing right now
// The extra second turns the `<` in safe_moment into "more than a week": 604,800 seconds waited is
// still too short, 604,801 is enough.
constexpr std::uint64_t kLongWait = 7 * 86'400 + 1;  // a staged update that waited more than a week

std::optional<std::uint64_t> now_or_none() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(core::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge one.
    // None makes safe_moment refuse instead.
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

using platform::InstallFailure;

// Verifies the held installer again and hands it to the system: the package manager installs it now
// (and the installed version takes over once the program has quit), or the installer starts on its
// own and starts the new version when it is done.
std::expected<void, InstallFailure> verify_and_install(const PendingUpdate& pending) {
    const auto failed = [](std::string text) {
        return std::unexpected(InstallFailure{InstallFailure::Kind::Failed, std::move(text)});
    };
    if (auto ok = verify_installer(pending.bytes, pending.update); !ok) return failed(ok.error());
    if (!platform::update_target().package_manager) {
        if (auto started = start_installer(pending.update, pending.bytes, installer_run_path()); !started)
            return failed(started.error());
        return {};
    }
    if (auto installed = install_package(pending.bytes, installer_run_path()); !installed) return installed;
    // Set only on the package manager's path. The installer of the other path starts the new
    // version itself, so start_installed_version must do nothing there.
    installed_flag().store(true);
    return {};
}

// Puts the verified package where the hand-install command names it (written again from the verified
// bytes, whatever the staged file holds now) and says how to install it.
void offer_hand_install(const PendingUpdate& pending) {
    const auto path = pending_installer_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto written = core::write_file(path, pending.bytes, 0600); !written) {
        core::log_line("update: couldn't save " + path.filename().string() + " (" + written.error() + ")");
        return;
    }
    const std::string command = hand_install_command(path);
    set_hand_install(command);
    core::log_line("update " + core::log_safe(pending.update.version) +
                   " can be installed by hand: " + core::log_safe(command));
}

}  // namespace

std::filesystem::path installer_run_path() {
    return pending_installer_path().parent_path() / std::string(platform::update_target().run_name);
}

std::string hand_install_command(const std::filesystem::path& package) {
    const std::string path = package.string();
    // Only characters that a shell takes literally count as plain; an empty path or one with other
    // characters is quoted.
    const bool plain = !path.empty() && path.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./+,:@%=-") == std::string::npos;
    std::string word;
    if (plain) {
        word = path;
    } else {
        word = "'";
        // Nothing can be escaped within single quotes, so a quote in the path closes the word,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        word += "'";
    }
    return "sudo apt install " + word;
}

std::optional<std::string> safe_moment(const MomentFacts& f) {
    // With automatic installs off, only an update that has waited more than a week gets through,
    // and only at login. It must then still meet the conditions below.
    if (!f.auto_install) {
        if (!f.now) return std::nullopt;
        const std::uint64_t waited = *f.now > f.since ? *f.now - f.since : 0;
        if (waited < kLongWait || !f.at_login) return std::nullopt;
    }
    if (f.window_visible) return std::nullopt;
    if (f.phase != ZibPhase::None) return std::nullopt;
    if (!f.now) return std::nullopt;
    // The values are unsigned, so a clock set back must give 0 and not wrap round to a huge quiet
    // time. With now at 1,000,000 and the last end at 999,300, quiet is 700, which is past the 600
    // needed.
    const std::uint64_t quiet = *f.now > f.last_zib_end ? *f.now - f.last_zib_end : 0;
    if (quiet < kQuietAfterZib) return std::nullopt;
    if (f.at_login) return std::string(" at login");
    if (f.locked) {
        if (f.idle_seconds < kMinIdle) return std::nullopt;
        return std::string(" while locked");
    }
    if (f.idle_seconds >= kAwayIdle || f.screen_saver) {
        // This matters for the screen saver case: it can be on with an idle time below 2, while an
        // idle time of 600 or more has passed already.
        if (f.idle_seconds < kMinIdle) return std::nullopt;
        // An empty text is still a yes, with nothing to add to the reason; callers must test the
        // optional and not the string.
        return std::string();
    }
    return std::nullopt;
}

void maybe_auto_install(const core::MainWindowHandle& main_window, std::string_view reason) {
    if (install_waits_for_user()) return;
    const Saved saved = load_saved();
    if (!saved.ready) return;
    if (!pending_held()) return;
    MomentFacts facts;
    facts.at_login = at_login_flag().load();
    facts.now = now_or_none();
    facts.auto_install = settings::current_config().autoInstallUpdates;
    facts.since = load_saved().since;
    facts.window_visible = main_window->main_window_visible().value_or(false);
    facts.phase = zib_phase();
    // The quiet time since the last zib is measured on the monotonic clock and put into Unix seconds.
    if (const auto quiet = seconds_since_zib(); quiet && facts.now)
        facts.last_zib_end = *facts.now > *quiet ? *facts.now - *quiet : 0;
    auto& session = *platform::current().session;
    // An unknown idle time counts as 0, which holds the install back both while locked and while
    // away. At login it is not consulted.
    facts.idle_seconds = session.idle_seconds().value_or(0);
    facts.locked = session.locked();
    facts.screen_saver = !facts.locked && session.screen_saver_on();
    const auto suffix = safe_moment(facts);
    if (!suffix) return;
    install_and_relaunch(main_window, std::string(reason) + ", " + saved.ready->version + *suffix, false);
}

void install_and_relaunch(const core::MainWindowHandle& main_window, std::string_view reason, bool show_window) {
    if (zib_under_way()) return;
    auto pending = take_pending();
    if (!pending) return;
    // Written before the install starts, because a success ends the program right after. The
    // failure path below has to remove it again.
    put_relaunch(Relaunch{running_version(), pending->update.version, pending->update.notes.value_or(""), show_window});
    core::log_line("update: installing (" + std::string(reason) + ") and relaunching");
    // Clears the offer of an earlier attempt; offer_hand_install sets a new one if this attempt
    // ends in NoPrompt.
    set_hand_install(std::nullopt);
    if (auto started = verify_and_install(*pending); started) {
        main_window->exit_program(0);
        return;
    } else {
        core::log_line("update install: " + core::log_safe(started.error().text));
        if (started.error().kind == InstallFailure::Kind::NoPrompt) offer_hand_install(*pending);
    }
    remove_relaunch();
    failed_flag().exchange(true);
    emit_update_state(*main_window);
}

void install_on_quit() {
    auto pending = take_pending();
    if (!pending) return;
    // Where the install waits for the user, quitting doesn't count as consent: the update is only
    // logged, and nothing is installed.
    if (install_waits_for_user()) {
        core::log_line("update " + pending->update.version + " waits for " + std::string(kWaitsForInstall));
        return;
    }
    core::log_line("installing update " + pending->update.version + " on quit");
    if (auto started = verify_and_install(*pending); !started)
        core::log_line("update install: " + core::log_safe(started.error().text));
}

void start_installed_version() {
    // Without a package install that succeeded in this process there is nothing to take over, and
    // the call returns.
    if (!installed_flag().load()) return;
    const auto& target = platform::update_target();
    auto replaced = platform::current().launcher->replace_process(std::string(target.installed_program));
    if (!replaced) core::log_line("update: couldn't start the new version (" + replaced.error() + ")");
}

}  // namespace tovik::updater
