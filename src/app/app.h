// The application handle: what every subsystem uses to reach windows, events and the other subsystems.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_events.h"
#include "core/json.h"

namespace tovik::settings {
struct Config;
}

namespace tovik::app {

// Hand-over points into subsystems. Each starts as a do-nothing default; the subsystem that owns the
// work installs its entry at start-up, and tests install recording ones.
struct App {
    // Sends an event to one window ("main", "chip" or "notice"). The payload reaches the page as data.
    // Any thread; never waits for the page; a bad name or a missing window drops the event silently.
    // Events sent by one thread reach a window in the order they were sent.
    std::function<void(std::string_view window, std::string_view event, const core::Json& payload)> emit =
        [](std::string_view, std::string_view, const core::Json&) {};

    // The events that stay inside the program ("start-anyway", "deep-link://new-url").
    std::shared_ptr<AppEvents> app_events = std::make_shared<AppEvents>();

    // Brings the main window to the front: un-minimise, show, focus. Any thread; failures are dropped.
    std::function<void()> show_main_window = [] {};
    // Ends the program with this exit code after the exit handling has run. Any thread.
    std::function<void(int code)> exit_app = [](int) {};

    // Account sign-in: takes a "tovik://auth-callback..." link when a sign-in is waiting for it and
    // answers true; false for anything else.
    std::function<bool(std::string_view text)> handle_sign_in_link = [](std::string_view) { return false; };

    // To-dos: once per store, runs the to-do pass over the last 3 days of history (own thread).
    std::function<void(const std::shared_ptr<App>&)> backfill_todos = [](const std::shared_ptr<App>&) {};
    // Local tidy-up model: queue the load job unless downloading, loading or ready.
    std::function<void(const std::shared_ptr<App>&)> start_local_model = [](const std::shared_ptr<App>&) {};
    // Whether the "local-model" thread's job channel exists, without creating it.
    std::function<bool()> local_model_channel_exists = [] { return false; };
    // Sends the unload job to the "local-model" thread.
    std::function<void()> unload_local_model = [] {};
    // Settings sync: record change stamps of the synced keys that differ and schedule a sync.
    std::function<void(const std::shared_ptr<App>&, const settings::Config& old_config,
                       const settings::Config& new_config)>
        stamp_changed_settings = [](const std::shared_ptr<App>&, const settings::Config&, const settings::Config&) {};
    // Settings sync: empty the sync state and write sync.json.
    std::function<void()> reset_sync_state = [] {};
};

// Copies of the handle are cheap and may go to any thread.
using AppHandle = std::shared_ptr<App>;

}  // namespace tovik::app
