/*
 * Builds the settings path from the data folder and tests for the file without throwing.
 */
#include "settings/data_folder.h"

#include "core/files.h"

namespace tovik::settings {

std::filesystem::path config_path() { return core::data_dir() / "config.json"; }

bool settings_file_exists() {
    std::error_code ec;
    return std::filesystem::is_regular_file(config_path(), ec);
}

}  // namespace tovik::settings
