// What this build is installed as, for the self-update: the feed's system, architecture and installer
// kind, the staged installer's file names, and who installs it and starts the new version. One row per
// build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovik::platform {

struct UpdateTarget {
    std::string_view os;           // the feed's system: "linux", "windows"
    std::string_view arch;         // "x86_64"
    std::string_view bundle_type;  // the installer kind: "deb", "nsis"
    std::string_view staged_name;  // the verified installer kept in Updates: "pending.deb", "pending.exe"
    std::string_view run_name;     // the copy that is installed or started: "installer.deb", "installer"
    // True: the system's package manager installs the package while the program waits
    // (Launcher::install_package), and the program starts the installed version itself once it has
    // quit (Launcher::replace_process). False: the installer runs on its own (Launcher::start_installer)
    // and starts the new version when it is done.
    bool package_manager = false;
    // The installed program the package puts in place (package_manager only).
    std::string_view installed_program;
};

// The row for this build: platform/update_target_linux.cpp, or platform/windows/update_target_windows.cpp
// in the Windows build. Any thread.
const UpdateTarget& update_target();

// The feed's platform keys for a row, in the order they are tried: "{os}-{arch}-{bundle_type}", then
// "{os}-{arch}".
std::vector<std::string> feed_platform_keys(const UpdateTarget& target);

}  // namespace tovik::platform
