// The keys a notice on screen takes from the keyboard hook, shared by the keyboard and the notice slot.
#pragma once

#include <cstdint>

namespace tovik::surface {

// The codes of notice keys: Enter, Esc, and the digits 1-9 as their characters ('1'..'9').
inline constexpr std::uint32_t kNoticeKeyEnter = 10;
inline constexpr std::uint32_t kNoticeKeyEsc = 101;

// Which keys go to a notice on screen (while nothing records).
enum class NoticeKeyMode : std::uint8_t { Off = 0, EnterEsc = 1, WithDigits = 3 };

}  // namespace tovik::surface
