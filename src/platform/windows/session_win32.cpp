/*
 * Answers questions about the user's session by asking Windows afresh on each call; nothing is
 * cached between calls. A query that fails gives the quiet answer: no idle time, not locked, no
 * screen saver, not busy.
 */
#include "platform/windows/session_win32.h"

#include "platform/windows/win32_util.h"

#include <shellapi.h>
#include <wtsapi32.h>

#include <cstring>

namespace tovik::platform::windows_desktop {

namespace {

// WTSSessionInfoEx and its WTSINFOEXW record, which MinGW-w64's wtsapi32.h lacks: the record is 232
// bytes; its Level (DWORD) is at offset 0 and, for level 1, SessionFlags (LONG) at offset 16, where 0
// (WTS_SESSIONSTATE_LOCK) means locked.
constexpr auto kSessionInfoEx = static_cast<WTS_INFO_CLASS>(25);
constexpr DWORD kSessionInfoExBytes = 232;
constexpr std::size_t kFlagsOffset = 16;
constexpr LONG kSessionStateLock = 0;

}  // namespace

std::optional<std::uint64_t> Win32Session::idle_seconds() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) return std::nullopt;
    // Both ticks are milliseconds cut to 32 bits. With the last input at 0xFFFFFF00 and the
    // counter now at 0x00000800, the difference is 2304 ms, which gives 2 seconds.
    const std::uint32_t elapsed = static_cast<std::uint32_t>(GetTickCount()) - static_cast<std::uint32_t>(info.dwTime);
    return elapsed / 1000;
}

bool Win32Session::locked() {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    bool is_locked = false;
    // The size test comes before the copies, so the reads at offsets 0 and 16 stay inside the
    // record.
    if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, kSessionInfoEx, &buffer, &bytes) &&
        buffer && bytes >= kSessionInfoExBytes) {
        DWORD level = 0;
        LONG flags = -1;
        std::memcpy(&level, buffer, sizeof level);
        std::memcpy(&flags, reinterpret_cast<const char*>(buffer) + kFlagsOffset, sizeof flags);
        is_locked = level == 1 && flags == kSessionStateLock;
    }
    // Windows allocated the buffer, so it goes back through WTSFreeMemory, even when the record
    // was too short to use.
    if (buffer) WTSFreeMemory(buffer);
    return is_locked;
}

bool Win32Session::screen_saver_on() {
    BOOL running = FALSE;
    return SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0) && running;
}

bool Win32Session::busy() {
    QUERY_USER_NOTIFICATION_STATE state{};
    // Without a state to judge by, the user counts as not busy.
    if (FAILED(SHQueryUserNotificationState(&state))) return false;
    return state == QUNS_BUSY || state == QUNS_RUNNING_D3D_FULL_SCREEN || state == QUNS_PRESENTATION_MODE ||
           state == QUNS_QUIET_TIME;
}

}  // namespace tovik::platform::windows_desktop
