// Starting other programs on Windows: ShellExecuteExW, with parameters as one command line, never cmd.
#pragma once

#include <functional>
#include <string>

#include "platform/launcher.h"

namespace tovik::platform::windows_desktop {

// The Settings address of a page: "ms-settings:sound", "ms-settings:privacy-microphone",
// "ms-settings:startupapps". Pure.
std::wstring settings_uri(SettingsPage page);

// Runs `job` on a thread of its own in a single-threaded COM apartment without OLE 1 DDE (what the shell's
// ShellExecuteEx asks of its caller: shell extensions it loads may need an STA) and waits for it. Error:
// "the shell's thread didn't start (<system text>)". Any thread.
std::expected<void, std::string> in_shell_apartment(const std::function<std::expected<void, std::string>()>& job);

// Thread-safe; every ShellExecuteExW runs through in_shell_apartment and nothing else is waited for and every process
// handle is closed at once. Links open in the default browser (only http, https and mailto addresses), folders in File
// Explorer, a file is shown selected ("explorer.exe /select,<path>"), a settings page is "explorer.exe <ms-settings:
// address>", and an installer starts with the "open" verb (so Windows asks for elevation when the installer needs it).
// Errors: "That link can't be opened.", "couldn't open <path>: it isn't a folder", "couldn't start <program>: <system
// text>".
class ShellLauncher : public Launcher {
public:
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::expected<void, std::string> show_file(const std::filesystem::path& file) override;
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
    std::expected<void, std::string> open_settings_page(SettingsPage page) override;
    std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                     const std::vector<std::string>& args) override;
    // Windows has no system package manager for Tovik: its updates are setup programs of their own
    // (start_installer), which start the new version themselves. Both refuse with "Windows updates are
    // installed by their own setup program.".
    std::expected<void, InstallFailure> install_package(const std::filesystem::path& package) override;
    // A per-user setup program asks for nobody's password.
    bool install_asks_password() const override { return false; }
    std::expected<void, std::string> replace_process(const std::filesystem::path& program) override;
};

}  // namespace tovik::platform::windows_desktop
