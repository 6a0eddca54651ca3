#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/files.h"
#include "core/log.h"
#include "platform/linux/audio_pulse.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/credentials_secret.h"
#include "platform/linux/folders_xdg.h"
#include "platform/linux/input_uinput.h"
#include "platform/linux/keyboard_binding.h"
#include "platform/linux/keyboard_evdev.h"
#include "platform/linux/kwin_script.h"
#include "platform/linux/portal.h"
#include "platform/linux/keyboard_x11.h"
#include "platform/linux/launcher_xdg.h"
#include "platform/linux/session_x11.h"
#include "platform/linux/spell_hunspell.h"
#include "platform/linux/sway_ipc.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_foreground.h"
#include "platform/linux/wayland_input.h"
#include "platform/linux/wayland_routes.h"
#include "platform/linux/wayland_session.h"
// Text output and the application in front.
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/focus_atspi.h"
#include "platform/linux/focus_helper.h"
#include "platform/linux/foreground_ewmh.h"
#include "platform/linux/input_xtest.h"
#include "platform/platform.h"
#include "platform/portal_token.h"

#include "core/tasks.h"

namespace tovik::platform {

namespace {

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// KWin's script's reports while the platform that took them lives, for the caret's reader made after it.
std::weak_ptr<linux_desktop::KwinActiveWindow>& kwin_reports() {
    static std::weak_ptr<linux_desktop::KwinActiveWindow> reports;
    return reports;
}

// On KDE (by its name, or KWin on the session bus): KWin's script reporting the active window; null where
// KWin isn't there or the script can't run (AT-SPI alone tells of the application then).
std::shared_ptr<linux_desktop::KwinActiveWindow> start_kwin_script(const linux_desktop::WaylandFacts& facts) {
    if (facts.sway_ipc || facts.hyprland) return nullptr;
    auto kwin = linux_desktop::KwinActiveWindow::start(std::chrono::milliseconds(2000));
    if (!kwin) {
        if (facts.desktop.find("KDE") != std::string::npos)
            core::log_line("desktop: KWin's script for the window in front: " + kwin.error());
        return nullptr;
    }
    kwin_reports() = *kwin;
    return *kwin;
}

// A Wayland session's forms of the keyboard, typing, clipboard and the window in front, where the
// compositor offers them; the X11 forms (through XWayland) stay for what it doesn't. Without a
// connection to the compositor, the X11 forms serve and the record says why.
void choose_wayland_forms(Platform& p, DesktopRoutes& routes) {
    auto session = linux_desktop::WaylandSession::connect();
    if (!session) {
        routes.steps.push_back("Tovik couldn't reach the Wayland compositor (" + session.error() +
                               ") and works through XWayland, where it can't type into Wayland windows.");
        return;
    }
    linux_desktop::WaylandFacts facts{env_text("XDG_CURRENT_DESKTOP"), (*session)->globals(),
                                      !env_text("SWAYSOCK").empty(), !env_text("HYPRLAND_INSTANCE_SIGNATURE").empty()};
    const auto portals = linux_desktop::probe_portals(std::chrono::milliseconds(2000));
    facts.global_shortcuts = portals.global_shortcuts;
    facts.remote_desktop = portals.remote_desktop;
    facts.evdev = linux_desktop::evdev_keyboard_readable();
    facts.uinput = linux_desktop::uinput_writable();
    auto kwin = start_kwin_script(facts);
    facts.kwin_script = kwin != nullptr;
    routes = linux_desktop::wayland_routes(facts);
    // The X11 keyboard sees no key while a Wayland window has the focus: the desktop's shortcuts, the
    // keyboards themselves or the compositor's bindings (talk commands) bring the talk key instead;
    // elsewhere it still hears keys over XWayland's windows.
    if (routes.talk_key == "global-shortcuts")
        p.keyboard = std::make_shared<linux_desktop::PortalShortcutsKeyboard>();
    else if (routes.talk_key == "evdev")
        p.keyboard = std::make_shared<linux_desktop::EvdevKeyboard>();
    else if (routes.talk_key == "compositor-binding")
        p.keyboard = std::make_shared<linux_desktop::BindingKeyboard>();
    if (routes.typing == "remote-desktop") {
        // The platform isn't installed yet: the data folder comes from its own folders.
        p.input = std::make_shared<linux_desktop::PortalRemoteDesktopInput>(
            portals.remote_desktop, core::data_dir_in(p.folders->app_data()) / kRestoreTokenFile);
    } else if (routes.typing == "uinput") {
        auto uinput = std::make_shared<linux_desktop::UinputInput>();
        // Made now, so the desktop has taken the device in before the first paste.
        if (auto made = uinput->make_device(); !made) core::log_line("output: " + made.error());
        p.input = uinput;
    } else {
        p.input = std::make_shared<linux_desktop::WaylandInput>(*session);
    }
    if ((*session)->has_clipboard()) p.clipboard = std::make_shared<linux_desktop::WaylandClipboard>(*session);
    p.foreground = std::make_shared<linux_desktop::WaylandForeground>(*session, env_text("SWAYSOCK"), kwin);
}

}  // namespace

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
    DesktopRoutes routes = linux_desktop::x11_routes(env_text("XDG_CURRENT_DESKTOP"));
    if (linux_desktop::wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")))
        choose_wayland_forms(p, routes);
    set_desktop_routes(std::move(routes));
    return p;
}

Platform make_linux_gui_platform(std::vector<std::string> focus_helper, int helper_pid, int helper_fd) {
    Platform p = make_linux_platform();
    auto helper = std::make_shared<linux_desktop::FocusHelperProcess>(std::move(focus_helper));
    if (helper_pid > 0 && helper_fd >= 0) helper->adopt(helper_pid, helper_fd);
    p.focus = helper;
    // On sway the caret the accessibility interface reports within its window is moved onto the screen.
    if (current_desktop_routes().session == "wayland" && !env_text("SWAYSOCK").empty())
        p.focus = std::make_shared<linux_desktop::SwayCaretFocus>(p.focus, env_text("SWAYSOCK"));
    // On KDE the same, by the window's place as KWin's script reported it.
    else if (auto kwin = kwin_reports().lock(); kwin && current_desktop_routes().app_in_front == "kwin-script")
        p.focus = std::make_shared<linux_desktop::KwinCaretFocus>(p.focus, kwin);
    return p;
}

int fork_linux_focus_helper(int* fd) {
    const linux_desktop::ForkedHelper forked = linux_desktop::fork_sleeping_helper();
    *fd = forked.fd;
    return forked.pid;
}

int run_linux_focus_helper() {
    // Qt applications started from now on find the accessibility bus on the display (where the switch
    // is on); beside the questions.
    (void)core::start_detached("a11y-bus", [] { linux_desktop::X11Session().share_accessibility_bus(); });
    linux_desktop::AtspiFocusReader reader;
    // Questions wait on the socket until the focus is followed, so the first is answered from it.
    reader.wait_following(std::chrono::seconds(3));
    return linux_desktop::serve_focus_helper(reader, 0, 1);
}

}  // namespace tovik::platform
