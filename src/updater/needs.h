// What the updater needs of the running program; app/ implements it and hands it to the updater at
// start-up.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace tovik::updater {

class UpdaterNeeds {
public:
    virtual ~UpdaterNeeds() = default;
    // Sends an event with a JSON payload to the main window; a failure is dropped. Any thread; never
    // waits for the page.
    virtual void emit_to_main(std::string_view event, const core::OrderedJson& payload) = 0;
    // Whether the main window is on screen; none when there is no main window or it can't be told.
    // Any thread but the main one (it may wait for the main loop).
    virtual std::optional<bool> main_window_visible() = 0;
    // Un-minimises, shows and focuses the main window. Any thread.
    virtual void show_main_window() = 0;
    // Ends the program with this exit code once its exit handling has run. Any thread.
    virtual void exit_program(int code) = 0;
};

// Copies are cheap and may go to any thread.
using NeedsHandle = std::shared_ptr<UpdaterNeeds>;

}  // namespace tovik::updater
