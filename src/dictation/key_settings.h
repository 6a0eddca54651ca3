// The talk key and the hands-free lock key as the keyboard hook reads them (lock-free).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/key_codes.h"

namespace tovik::settings {
struct Config;
}

namespace tovik::dictation {

// The talk key's key code (platform/key_codes.h): 0xA5 (Right Alt) at start. Written by exchange, read atomically.
extern std::atomic<std::uint32_t> hotkey_vk;
// The key that locks a zib hands-free with a double tap.
enum class LockMode : std::uint8_t { Off = 0, Ctrl = 1, Shift = 2 };

// The double-tap key: Ctrl at start.
extern std::atomic<LockMode> lock_key_mode;

// "rightCtrl" gives Right Ctrl; any other text Right Alt.
std::uint32_t hotkey_vk_for(std::string_view hotkey);
// "shift" gives Shift, "none" Off, any other text Ctrl. Exact, case-sensitive.
LockMode lock_key_mode_for(std::string_view lock_key);

// The talk key's name for people: "Right Ctrl" for "rightCtrl", "Right Alt" for any other text.
std::string_view talk_key_name(std::string_view hotkey);

// Sets both from the settings (start-up and after every saved change).
void apply_key_settings(const settings::Config& config);

}  // namespace tovik::dictation
