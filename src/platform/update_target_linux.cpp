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

}  // namespace

const UpdateTarget& update_target() { return kLinux; }

}  // namespace tovik::platform
