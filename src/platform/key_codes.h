// The program's key codes, the same on every platform: the numbering of Windows virtual-key codes, which
// the Win32 backend passes through and the Linux backend maps X key symbols to and from.
#pragma once

#include <cstdint>

namespace tovik::platform {

inline constexpr std::uint32_t kKeyEnter = 0x0D;
inline constexpr std::uint32_t kKeyShift = 0x10;
inline constexpr std::uint32_t kKeyCtrl = 0x11;
inline constexpr std::uint32_t kKeyEsc = 0x1B;
inline constexpr std::uint32_t kKeyLeftShift = 0xA0;
inline constexpr std::uint32_t kKeyRightShift = 0xA1;
inline constexpr std::uint32_t kKeyLeftCtrl = 0xA2;
inline constexpr std::uint32_t kKeyRightCtrl = 0xA3;
inline constexpr std::uint32_t kKeyRightAlt = 0xA5;
// Unassigned: the marker key, injected once "listening" shows so that no application sees a lone Alt
// release.
inline constexpr std::uint32_t kKeyMarker = 0xE8;
// Unassigned: keys a platform reports where it hears a named action rather than a key (a desktop
// shortcut the user bound to "Talk" or "Hands-free"): the talk key, whichever key it is set to, and the
// hands-free toggle (down only).
inline constexpr std::uint32_t kKeyTalk = 0x97;
inline constexpr std::uint32_t kKeyHandsFree = 0x98;

}  // namespace tovik::platform
