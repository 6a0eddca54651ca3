#include <memory>

#include "platform/linux/audio_pulse.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/credentials_secret.h"
#include "platform/linux/folders_xdg.h"
#include "platform/linux/keyboard_x11.h"
#include "platform/linux/launcher_xdg.h"
#include "platform/linux/session_x11.h"
#include "platform/linux/spell_hunspell.h"
// Text output and the application in front.
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/focus_atspi.h"
#include "platform/linux/focus_helper.h"
#include "platform/linux/foreground_ewmh.h"
#include "platform/linux/input_xtest.h"
#include "platform/platform.h"

namespace tovik::platform {

Platform make_linux_platform() {
    Platform p{
        std::make_shared<linux_desktop::XdgFolders>(),
        std::make_shared<linux_desktop::XdgLauncher>(),
        std::make_shared<linux_desktop::XdgAutostart>(),
        std::make_shared<linux_desktop::PulseAudio>(),
    };
    p.credentials = std::make_shared<linux_desktop::SecretServiceCredentials>();
    p.keyboard = std::make_shared<linux_desktop::X11Keyboard>();
    // Text output and the application in front.
    p.foreground = std::make_shared<linux_desktop::EwmhForeground>();
    p.focus = std::make_shared<linux_desktop::AtspiFocusReader>();
    p.clipboard = std::make_shared<linux_desktop::X11Clipboard>();
    p.input = std::make_shared<linux_desktop::XTestInput>();
    // The user's session.
    p.session = std::make_shared<linux_desktop::X11Session>();
    p.spell = std::make_shared<linux_desktop::HunspellSpell>();
    return p;
}

Platform make_linux_gui_platform(std::vector<std::string> focus_helper) {
    Platform p = make_linux_platform();
    p.focus = std::make_shared<linux_desktop::FocusHelperProcess>(std::move(focus_helper));
    return p;
}

int run_linux_focus_helper() {
    linux_desktop::AtspiFocusReader reader;
    return linux_desktop::serve_focus_helper(reader, 0, 1);
}

}  // namespace tovik::platform
