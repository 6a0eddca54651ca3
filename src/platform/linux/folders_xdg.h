// The XDG base and user folders: the data folder base and the Downloads folder.
#pragma once

#include "platform/folders.h"

namespace tovik::platform::linux_desktop {

// Reads the environment and ~/.config/user-dirs.dirs on every call; thread-safe as long as nobody
// changes the environment meanwhile.
class XdgFolders : public Folders {
public:
    // $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; none when neither is usable.
    std::optional<std::filesystem::path> app_data() override;
    // XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else $HOME/Downloads;
    // none when that is not an existing folder.
    std::optional<std::filesystem::path> downloads() override;
};

// $HOME when set and absolute.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> config_home();

// The value of `key` (such as "XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs file: the last line
// of the form KEY="value" whose value is absolute or starts with $HOME (expanded with `home`).
// Backslash escapes inside the quotes are taken literally. None when no line gives a usable value.
std::optional<std::filesystem::path> user_dir_from_text(std::string_view text, std::string_view key,
                                                        const std::optional<std::filesystem::path>& home);

}  // namespace tovik::platform::linux_desktop
