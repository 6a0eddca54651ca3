// The desktop portal's GlobalShortcuts (the talk key as a desktop shortcut: KDE, GNOME 48 and later)
// and RemoteDesktop (typing the paste keys: GNOME, KDE), over a private session-bus connection.
// Requests are answered by the portal's Response signal, often after a dialog the user answers; every
// call here runs on a thread of its own, never on the talk key's path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/input.h"
#include "platform/keyboard.h"

namespace tovik::platform::linux_desktop {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// The shortcuts Tovik binds: the talk key (held), the hands-free toggle and cancel.
inline constexpr const char* kShortcutTalk = "talk";
inline constexpr const char* kShortcutHandsFree = "hands-free";
inline constexpr const char* kShortcutCancel = "cancel";

// The versions of the two interfaces the portal offers; 0 for one it lacks.
struct PortalOffer {
    std::uint32_t global_shortcuts = 0;
    std::uint32_t remote_desktop = 0;
};

// Asks the portal for its interfaces' "version" properties, waiting at most `limit` for all of them. All 0
// without a session bus (never starts one) or a portal on it.
PortalOffer probe_portals(std::chrono::milliseconds limit);

// run() makes a GlobalShortcuts session, binds the three shortcuts unless the desktop lists them already
// (it keeps what an earlier start bound, and binding again would ask the user again) and delivers their
// Activated and Deactivated signals as keys: the talk shortcut as platform::kKeyTalk down and up, hands-free as
// platform::kKeyHandsFree down, cancel as Esc down and up. No key can be kept from other programs.
// Errors: "no session bus", "the desktop's shortcut portal failed: ...", "the desktop's shortcuts for
// Tovik weren't allowed".
class PortalShortcutsKeyboard : public Keyboard {
public:
    PortalShortcutsKeyboard();
    ~PortalShortcutsKeyboard() override;
    std::expected<void, std::string> run(KeyHandler on_key, SwallowQuery swallow) override;
    void stop() override;
    void refresh_swallowing() override {}

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Starts a RemoteDesktop session for the keyboard at once on the thread "portal-typing" (the desktop
// may ask the user first), then sends keys as key symbols into it. `version` is the interface's: from 2
// the permission is asked to persist until the user revokes it, and the handle the portal gives for it
// is kept in `token_file` (platform/portal_token.h; empty: not kept) and handed back at the next start,
// which then doesn't ask. A handle the portal doesn't take back is dropped and the user asked as at
// first. Thread-safe.
// Errors: "the desktop hasn't let Tovik type yet" (still waiting for the user), "the desktop didn't let
// Tovik type" (refused, or the session closed), "the desktop's remote-desktop portal failed: ...".
class PortalRemoteDesktopInput : public Input {
public:
    PortalRemoteDesktopInput(std::uint32_t version, std::filesystem::path token_file);
    ~PortalRemoteDesktopInput() override;
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tovik::platform::linux_desktop
