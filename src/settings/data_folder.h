// The settings file's place in the data folder.
#pragma once

#include <filesystem>

namespace tovik::settings {

// config.json in the data folder.
std::filesystem::path config_path();

// True when config.json exists and is a regular file (links followed); false when missing, a folder,
// or on any error. Decides the first run at start-up, before anything has been saved.
bool settings_file_exists();

}  // namespace tovik::settings
