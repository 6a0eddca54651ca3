// Open at login on a freedesktop desktop: the XDG autostart entry tovik.desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.h"

namespace tovik::platform::linux_desktop {

// The entry lives at $XDG_CONFIG_HOME/autostart/tovik.desktop (default ~/.config/autostart), looked up
// on every call. Not locked: callers serialise enable and disable.
// Errors: "couldn't find the autostart folder (HOME is not set)", or "{what}: {os_error_text}" with
// what = "couldn't check tovik.desktop", "couldn't write tovik.desktop", "couldn't remove tovik.desktop",
// "couldn't make the autostart folder", "couldn't find Tovik's own program file".
class XdgAutostart : public Autostart {
public:
    // `executable`: the program the entry starts; none means the running one (/proc/self/exe).
    explicit XdgAutostart(std::optional<std::filesystem::path> executable = std::nullopt);

    // Whether the entry exists and is a regular file.
    std::expected<bool, std::string> is_registered() override;
    // Writes the entry (mode 0644) with Exec= the program followed by `args`, replacing any older one.
    std::expected<void, std::string> enable(const std::vector<std::string>& args) override;
    // Removes the entry; a missing one is fine.
    std::expected<void, std::string> disable() override;
    // True when the entry's [Desktop Entry] group says Hidden=true or X-GNOME-Autostart-enabled=false.
    std::optional<bool> switched_off_by_user() override;

    // Where the entry is; none when neither XDG_CONFIG_HOME nor HOME is usable.
    static std::optional<std::filesystem::path> entry_path();

private:
    std::optional<std::filesystem::path> executable_;
};

// One Exec argument quoted by the Desktop Entry rules and escaped as a desktop-file string value:
// quoted in double quotes when it is empty or holds a reserved character, with ", `, $ and \ escaped
// inside the quotes; then every backslash doubled, line breaks, tabs and carriage returns written as
// \n, \t, \r, and "%" as "%%".
std::string desktop_exec_arg(std::string_view arg);

// The whole entry for this program and these arguments. Its TryExec names the program, so a session
// ignores the entry once the program is gone (the package removed).
std::string desktop_entry_text(const std::filesystem::path& executable, const std::vector<std::string>& args);

// Whether the text of a desktop entry says the user switched it off; see switched_off_by_user.
bool desktop_entry_switched_off(std::string_view text);

}  // namespace tovik::platform::linux_desktop
