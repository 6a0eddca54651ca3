// Open at login: whether Tovik is registered to start when the user logs in, kept in line with the
// setting openAtLogin.
#pragma once

#include <atomic>

#include <string>

#include "app/app.h"
#include "core/json.h"

namespace tovik::app {

// The open-at-login state for the pages.
struct StartupStatus {
    bool on = false;
    std::string statusLine;
};
// Registered (the last answer kept in login_registered) and not switched off by the user outside
// Tovik; a switch that can't be read counts as on.
StartupStatus startup_status();
core::OrderedJson startup_status_json(const StartupStatus& status);

// The open-at-login facility's last answer to "registered?", written at start-up and after each
// change; false until the first check. Read without a lock.
extern std::atomic<bool> login_registered;

// The launch argument of the login entry; a start with it is a start at login.
inline constexpr std::string_view kBackgroundArg = "--background";

// The effective state: registered (an error counts as not) and not switched off by the user outside
// Tovik. Stores the registered answer in login_registered and saves openAtLogin when it differs from
// the state, or always when `force` is set. Any thread.
bool open_at_login_state(const AppHandle& app, bool force);

// Start-up: on the first run registers the entry (failure logged as
// "login: couldn't turn on open at login ({})"), then computes the state, forcing the save on the
// first run so that config.json is written.
bool sync_open_at_login(const AppHandle& app, bool first_run);

// The work of set_open_at_login: registers again (first removing an entry the user switched off) or
// removes the entry; a failure is logged as "login: couldn't turn open at login {on|off} ({})".
// Answers the state computed afterwards.
bool apply_open_at_login(const AppHandle& app, bool on);

// The record for the pages for a state: "On in Settings › Apps › Startup" / "Off in Startup apps".
StartupStatus startup_status_of(bool on);

// The command set_open_at_login: startup_status_of(apply_open_at_login(app, on)).
StartupStatus set_open_at_login(const AppHandle& app, bool on);

}  // namespace tovik::app
