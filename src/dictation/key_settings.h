// The talk key and the hands-free lock key as the keyboard hook reads them (lock-free).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tovik::settings {
struct Config;
}

namespace tovik::dictation {

inline constexpr std::uint32_t kVkRightAlt = 0xA5;
inline constexpr std::uint32_t kVkRightCtrl = 0xA3;

// The talk key's virtual-key code: 0xA5 (Right Alt) at start. Written by exchange, read atomically.
extern std::atomic<std::uint32_t> hotkey_vk;
// The double-tap key: 0 none, 1 Ctrl (at start), 2 Shift.
extern std::atomic<std::uint8_t> lock_key_mode;

// "rightCtrl" gives Right Ctrl; any other text Right Alt.
std::uint32_t hotkey_vk_for(std::string_view hotkey);
// "shift" gives 2, "none" 0, any other text 1 (Ctrl). Exact, case-sensitive.
std::uint8_t lock_key_mode_for(std::string_view lock_key);

// Sets both from the settings (start-up and after every saved change).
void apply_key_settings(const settings::Config& config);

}  // namespace tovik::dictation
