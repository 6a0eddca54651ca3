/*
 * Carries out the settings commands. Those that change settings go through modify_config, whose
 * result carries the error and the record before and after, and then hand the change to
 * SettingsNeeds so that derived state follows the stored record. The export only reads the current
 * settings and writes a copy of them to a file.
 */
#include "settings/commands.h"

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"
#include "settings/apply.h"
#include "settings/store.h"

namespace tovik::settings {

std::expected<void, std::string> apply_saved_config(SettingsNeeds& needs, Config config) {
    auto change = modify_config([&](Config& c) {
        c = std::move(config);
        return true;
    });
    // Returning here keeps the application from acting on settings that were not stored.
    if (change.error) return std::unexpected(*change.error);
    apply_config_change(needs, change.old_config, change.new_config);
    return {};
}

std::expected<Config, std::string> merge_config_patch(SettingsNeeds& needs, const core::Json& patch) {
    auto change = modify_config([&](Config& c) {
        // Each key replaced whole, no deep merge. A value of the wrong kind: the settings stay as they
        // are (modify_config drops the partly patched record).
        return patch_config(c, patch).has_value();
    });
    if (change.error) return std::unexpected(*change.error);
    // A patch of the wrong kind is not an error to the caller: nothing is handed on and the config
    // is still returned.
    if (change.saved) apply_config_change(needs, change.old_config, change.new_config);
    return std::move(change.new_config);
}

std::expected<void, std::string> reset_all_data(SettingsNeeds& needs) {
    // The result is held until the end, so a failure to empty the history does not stop the
    // settings from being reset.
    auto cleared = needs.clear_history();
    needs.reset_sync_state();
    auto change = modify_config([](Config& c) {
        // Read before the next line overwrites the whole record.
        const bool open_at_login = c.openAtLogin;
        c = default_config();
        c.openAtLogin = open_at_login;
        return true;
    });
    // Handed on without change stamps: a reset sends nothing to the account.
    needs.apply_key_settings(change.new_config);
    apply_feature_switches(needs, change.old_config, change.new_config);
    core::log_line("reset everything");
    // When both steps failed, the history's text is the one returned.
    if (!cleared) return std::unexpected(cleared.error());
    if (change.error) return std::unexpected(*change.error);
    return {};
}

std::expected<std::string, std::string> write_settings_export() {
    std::optional<core::fs::path> folder;
    if (auto& folders = platform::current().folders) folder = folders->downloads();
    const core::fs::path path = folder.value_or(core::data_dir()) / "Tovik settings.json";

    // A local copy, so blanking the key changes the exported text and not the current settings.
    Config config = current_config();
    config.velmoAPIKey.clear();  // the service key never leaves the data folder
    if (auto written = core::write_file(path, write_config_pretty(config)); !written) {
        return std::unexpected(written.error());
    }
    // The result is dropped because the file is already written; failing to show it does not fail
    // the export.
    if (auto& launcher = platform::current().launcher) (void)launcher->show_file(path);
    return path.string();
}

void show_data_folder_in_explorer() {
    const auto dir = core::data_dir();
    if (auto& launcher = platform::current().launcher) (void)launcher->open_folder(dir);
}

void log_setup_line(std::string_view line) { core::log_line("setup: " + core::log_safe(core::first_chars(line, 200))); }

}  // namespace tovik::settings
