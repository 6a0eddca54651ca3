// The settings commands' work: save, update, reset, export and show the data folder.
#pragma once

#include <expected>
#include <string>

#include "core/json.h"
#include "settings/apply.h"
#include "settings/config.h"

namespace tovik::settings {

// save_config: stores the given record whole and hands the change on. Errors: the store's text when
// config.json could not be written (nothing is handed on).
std::expected<void, std::string> apply_saved_config(SettingsNeeds& needs, Config config);

// update_config: puts the patch's keys over the current settings (no deep merge), stores and hands on.
// A patch that does not read as a record leaves the settings as they were and is returned unchanged.
// Errors: the store's text when config.json could not be written.
std::expected<Config, std::string> merge_config_patch(SettingsNeeds& needs, const core::Json& patch);

// reset_everything: empties the history and the settings sync's state, returns every setting but
// openAtLogin to its default, and hands the change on without change stamps. Errors: the history's or the settings'
// text when either could not be written (the rest is still done).
std::expected<void, std::string> reset_all_data(SettingsNeeds& needs);

// export_settings: writes "Tovik settings.json" (velmoAPIKey blanked) to Downloads, or to the data
// folder when there is no Downloads folder, shows it in the file manager and returns its path.
std::expected<std::string, std::string> write_settings_export();

// The show_data_folder command: opens the data folder in the file manager.
void show_data_folder_in_explorer();

// setup_log: logs "setup: " and the first 200 characters of the line.
void log_setup_line(std::string_view line);

}  // namespace tovik::settings
