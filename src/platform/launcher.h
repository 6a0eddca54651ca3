// Starting other programs: the browser, the file manager, the system settings, installers and the
// package manager. argv only, never a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::platform {

// Why install_package installed nothing; `text` says it in words for the log.
struct InstallFailure {
    enum class Kind {
        Failed,    // the package manager's complaint, or it couldn't be started
        Refused,   // the administrator's permission was not given (prompt dismissed, wrong password)
        NoPrompt,  // no elevation prompt can be shown in this session (no authentication agent runs)
    };
    Kind kind = Kind::Failed;
    std::string text;
};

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
    // Installs a verified package file with the system's package manager and waits until it is done:
    // directly when the program runs as the administrator, otherwise through the system's elevation
    // prompt. Blocking; any thread but the main one. The error says why nothing was installed (the
    // prompt was dismissed or refused, no prompt could be shown, the package manager's own complaint).
    virtual std::expected<void, InstallFailure> install_package(const std::filesystem::path& package) = 0;
    // Whether install_package asks for the administrator's password first (the program doesn't run
    // as the administrator). Any thread.
    virtual bool install_asks_password() const = 0;
    // Replaces this process by `program` started with no arguments (same process; every open file
    // is closed for it). Returns only when that failed, with the reason. For the very end of the
    // program, once its exit handling has run.
    virtual std::expected<void, std::string> replace_process(const std::filesystem::path& program) = 0;
};

}  // namespace tovik::platform
