// Starting other programs: the browser, the file manager, the system settings. argv only, never a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::platform {

// The system settings pages the program opens.
enum class SettingsPage { Sound, Microphone, StartupApps };

class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens a web address in the default browser. Not waited for.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    // Opens the folder holding the file, with the file selected where the file manager can.
    virtual std::expected<void, std::string> show_file(const std::filesystem::path& file) = 0;
    // Opens a folder in the file manager.
    virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
    // Opens a page of the system settings. Not waited for.
    virtual std::expected<void, std::string> open_settings_page(SettingsPage page) = 0;
    // Starts a verified installer (an executable file) with these arguments, detached: it goes on
    // running after the program ends. Not waited for.
    virtual std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                             const std::vector<std::string>& args) = 0;
};

}  // namespace tovik::platform
