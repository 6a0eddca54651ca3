// The application handle: what every subsystem uses to reach windows, events and the other subsystems.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovik::settings {
struct Config;
}

namespace tovik::app {

// Hand-over points into subsystems. Each starts as a do-nothing default; the subsystem that owns the
// work installs its entry at start-up, and tests install recording ones.
struct App {
    // Sends an event to one window ("main", "chip" or "notice"). The payload reaches the page as data.
    std::function<void(std::string_view window, std::string_view event, const core::Json& payload)> emit =
        [](std::string_view, std::string_view, const core::Json&) {};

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
