// The user's session on Windows: idle time, lock state, screen saver and notification state.
#pragma once

#include "platform/session.h"

namespace tovik::platform::windows_desktop {

// GetLastInputInfo and GetTickCount (unsigned 32-bit difference, so the tick counter's wrap is harmless);
// WTSQuerySessionInformationW(WTSSessionInfoEx) of the current session (locked only when a complete
// level-1 record says WTS_SESSIONSTATE_LOCK); SPI_GETSCREENSAVERRUNNING; SHQueryUserNotificationState
// (busy for QUNS_BUSY, QUNS_RUNNING_D3D_FULL_SCREEN, QUNS_PRESENTATION_MODE and QUNS_QUIET_TIME).
class Win32Session : public Session {
public:
    std::optional<std::uint64_t> idle_seconds() override;
    // Answers false at once: the caller looks again on its own timer.
    bool wait_for_input(std::chrono::milliseconds) override { return false; }
    bool locked() override;
    bool screen_saver_on() override;
    bool busy() override;
    // UI Automation serves every application without a switch: always on.
    std::optional<bool> accessibility_on() override { return true; }
    std::expected<void, std::string> turn_accessibility_on() override { return {}; }
};

}  // namespace tovik::platform::windows_desktop
