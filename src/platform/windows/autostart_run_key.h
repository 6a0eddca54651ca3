// Open at login on Windows: the value "Tovik" under the user's Run key, and the Startup-apps switch.
#pragma once

#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tovik::platform::windows_desktop {

// The command line of the Run value: the program's path, then each argument, separated by blanks,
// each quoted (with backslashes before a quote doubled) when it is empty or holds a blank, a tab or a
// quote, as the C runtime splits a command line. Pure.
std::wstring run_command_line(const std::wstring& program, const std::vector<std::string>& args);

// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run value "Tovik" (REG_SZ) for the
// registration, and the REG_BINARY value "Tovik" under ...\Explorer\StartupApproved\Run for the user's
// switch in Settings › Apps › Startup (bit 0 of its first byte set: off). Registering writes that switch
// on (0x02 and eleven zero bytes); unregistering deletes the Run value only. `program` is this
// program's path (GetModuleFileNameW when empty). Errors: the system's text.
class RunKeyAutostart : public Autostart {
public:
    explicit RunKeyAutostart(std::wstring program = {});
    std::expected<bool, std::string> is_registered() override;
    std::expected<void, std::string> enable(const std::vector<std::string>& args) override;
    std::expected<void, std::string> disable() override;
    // A value that is missing, empty or longer than 12 bytes: false; unreadable: none.
    std::optional<bool> switched_off_by_user() override;

private:
    std::wstring program_;
};

}  // namespace tovik::platform::windows_desktop
