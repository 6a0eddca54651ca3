// What the running instance does with a second start's arguments, opened links and "start-anyway".
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "core/json.h"

namespace tovik::app {

inline constexpr std::string_view kStartAnywayEvent = "start-anyway";
// "tovik --install-update" with Tovik running: the user's Install from a terminal.
inline constexpr std::string_view kInstallUpdateOption = "--install-update";

// The single-instance callback: `args` are the second start's arguments, program path first. Main
// thread. With kInstallUpdateOption as the only argument: opens the updates panel (Settings › Basic)
// and installs the staged update as the tray's Install does (a check first when none is held).
// Otherwise announces a deep link (see deep_link_of) to the application's listeners, at once; then
// offers every other argument, path included, to the sign-in until one is taken (the announced link
// reaches the sign-in once, through the event's listener); shows the main window when none is.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args);

// Registers handle_deep_link_urls for "deep-link://new-url". Once, during setup.
void listen_deep_links(const AppHandle& app);

// Offers each URL of the payload (a JSON array of texts) to the sign-in; any other payload is ignored.
void handle_deep_link_urls(const AppHandle& app, const core::Json& payload);

// Registers load_model_anyway for "start-anyway". Once, during setup.
void listen_start_anyway(const AppHandle& app);

}  // namespace tovik::app
