#include "platform/update_target.h"

namespace tovik::platform {

namespace {

// Installed by the NSIS setup program, started in its passive mode.
constexpr UpdateTarget kWindows{
    .os = "windows",
    .arch = "x86_64",
    .bundle_type = "nsis",
    .staged_name = "pending.exe",
    .run_name = "installer.exe",
    .package_manager = false,
    .installed_program = "",
};

}  // namespace

const UpdateTarget& update_target() { return kWindows; }

}  // namespace tovik::platform
