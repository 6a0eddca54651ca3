#include "platform/update_target.h"

namespace tovik::platform {

namespace {

// Installed by the Debian package: /usr/bin/tovik, installed by apt-get.
constexpr UpdateTarget kLinux{
    .os = "linux",
    .arch = "x86_64",
    .bundle_type = "deb",
    .staged_name = "pending.deb",
    .run_name = "installer.deb",
    .package_manager = true,
    .installed_program = "/usr/bin/tovik",
};

// Installed by the NSIS setup program, started in its passive mode.
constexpr UpdateTarget kWindows{
    .os = "windows",
    .arch = "x86_64",
    .bundle_type = "nsis",
    .staged_name = "pending.exe",
    .run_name = "installer",
    .package_manager = false,
    .installed_program = "",
};

}  // namespace

const UpdateTarget& linux_update_target() { return kLinux; }
const UpdateTarget& windows_update_target() { return kWindows; }

const UpdateTarget& update_target() {
#if defined(_WIN32)
    return kWindows;
#else
    return kLinux;
#endif
}

std::vector<std::string> feed_platform_keys(const UpdateTarget& target) {
    const std::string os_arch = std::string(target.os) + "-" + std::string(target.arch);
    return {os_arch + "-" + std::string(target.bundle_type), os_arch};
}

}  // namespace tovik::platform
