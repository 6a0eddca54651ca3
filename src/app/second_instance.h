// What the running instance does with a second start's arguments, opened links and "start-anyway".
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "core/json.h"

namespace tovik::app {

inline constexpr std::string_view kStartAnywayEvent = "start-anyway";

// The single-instance callback: `args` are the second start's arguments, program path first. Main
// thread. Announces a deep link (see deep_link_of) to the application's listeners, at once; then shows
// the main window.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args);

// Registers load_model_anyway for "start-anyway". Once, during setup.
void listen_start_anyway(const AppHandle& app);

}  // namespace tovik::app
