#include <memory>

#include "platform/linux/audio_pulse.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/credentials_secret.h"
#include "platform/linux/folders_xdg.h"
#include "platform/linux/launcher_xdg.h"
#include "platform/platform.h"

namespace tovik::platform {

Platform make_linux_platform() {
    return Platform{
        std::make_shared<linux_desktop::XdgFolders>(),
        std::make_shared<linux_desktop::XdgLauncher>(),
        std::make_shared<linux_desktop::XdgAutostart>(),
        std::make_shared<linux_desktop::PulseAudio>(),
        std::make_shared<linux_desktop::SecretServiceCredentials>(),
    };
}

}  // namespace tovik::platform
