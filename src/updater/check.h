// The update check: asks the feed, downloads and verifies a newer installer (or takes the staged one
// back), stages it and holds it for the installer, then hands over to the safe-moment rule.
#pragma once

#include "updater/feed.h"
#include "core/main_window.h"

namespace tovik::updater {

// The feed addresses and public key the checks use; the build's own until replaced. Any thread.
UpdaterSettings updater_settings();
void set_updater_settings(UpdaterSettings settings);

// One check, run to its end on the calling thread; never fails (failures end in the log as "update
// check: {}" and in the failed flag). A call while another check runs returns at once and changes
// nothing. Sends "update-state" when it starts and when it ends.
void check_and_download(const core::MainWindowHandle& main_window);

// On the worker pool: one check. Returns at once.
void start_check_task(const core::MainWindowHandle& main_window);

// On the worker pool: one check, then the install of what it holds ("Install pressed", the main window
// shown after the restart). Returns at once.
void start_install_pressed_task(const core::MainWindowHandle& main_window);

}  // namespace tovik::updater
