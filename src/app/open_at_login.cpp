/*
 * Keeps three things in step: the platform's login entry, the openAtLogin setting and the
 * remembered registration. Changes go through the platform's autostart facility, after which
 * open_at_login_state reads back what really holds and stores that, so a failed change doesn't
 * leave the wish in the settings. startup_status answers from the remembered registration, so it
 * needs an earlier open_at_login_state call to report on.
 */
#include "app/open_at_login.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core/process_state.h"
#include "platform/platform.h"
#include "platform/words.h"
#include "settings/store.h"

namespace tovik::app {

// The registration as open_at_login_state last read it. It leaves out the user's own switch: an
// entry that is registered but switched off is still true here.
std::atomic<bool> login_registered{false};

namespace {

const std::vector<std::string>& launch_args() {
    static const std::vector<std::string> args{std::string(kBackgroundArg)};
    return args;
}

// A program that starts again hasn't asked yet.
[[maybe_unused]] const bool kNotAskedYet =
    core::register_process_state(core::ProcessState::Stores, [] { login_registered.store(false); });

platform::Autostart* autostart() { return platform::current().autostart.get(); }

std::expected<void, std::string> enable_entry() {
    auto* facility = autostart();
    if (!facility) return std::unexpected(std::string("open at login is not available"));
    return facility->enable(launch_args());
}

std::expected<void, std::string> disable_entry() {
    auto* facility = autostart();
    if (!facility) return std::unexpected(std::string("open at login is not available"));
    return facility->disable();
}

bool switched_off_by_user() {
    auto* facility = autostart();
    return facility && facility->switched_off_by_user().value_or(false);
}

}  // namespace

bool open_at_login_state(const AppHandle&, bool force) {
    bool registered = false;
    // No facility or an unreadable registration counts as not registered.
    if (auto* facility = autostart()) registered = facility->is_registered().value_or(false);
    login_registered.exchange(registered);
    const bool on = registered && !switched_off_by_user();
    settings::modify_config([&](settings::Config& config) {
        // Unless forced, an equal value is left alone and the callback answers false; the first
        // run forces the write even then.
        if (!force && config.openAtLogin == on) return false;
        config.openAtLogin = on;
        return true;
    });
    return on;
}

bool sync_open_at_login(const AppHandle& app, bool first_run) {
    if (first_run) {
        if (auto enabled = enable_entry(); !enabled) {
            core::log_line("login: couldn't turn on open at login (" + enabled.error() + ")");
        }
    }
    return open_at_login_state(app, first_run);
}

bool apply_open_at_login(const AppHandle& app, bool on) {
    std::expected<void, std::string> done;
    if (on) {
        // An entry the user switched off is removed before it is enabled again. A failed removal
        // is ignored; only the enabling's result is logged.
        if (switched_off_by_user()) (void)disable_entry();
        done = enable_entry();
    } else {
        done = disable_entry();
    }
    if (!done) {
        core::log_line(std::string("login: couldn't turn open at login ") + (on ? "on" : "off") + " (" + done.error() +
                       ")");
    }
    // Answers the state found, not the one asked for: when turning on fails and no entry is
    // registered, this gives false.
    return open_at_login_state(app, false);
}

StartupStatus startup_status_of(bool on) {
    const auto& words = platform::platform_words();
    return {on, std::string(on ? words.startup_on : words.startup_off)};
}

StartupStatus set_open_at_login(const AppHandle& app, bool on) {
    return startup_status_of(apply_open_at_login(app, on));
}

StartupStatus startup_status() {
    bool on = false;
    // The registration isn't read again here, but the user's switch is, so switching the entry off
    // shows at the next call.
    if (login_registered.load()) {
        std::optional<bool> switched_off;
        if (auto& autostart = platform::current().autostart) switched_off = autostart->switched_off_by_user();
        on = !switched_off.value_or(false);  // unreadable counts as on
    }
    return startup_status_of(on);
}

core::OrderedJson startup_status_json(const StartupStatus& status) {
    core::OrderedJson out = core::OrderedJson::object();
    out["on"] = status.on;
    out["statusLine"] = status.statusLine;
    return out;
}

}  // namespace tovik::app
