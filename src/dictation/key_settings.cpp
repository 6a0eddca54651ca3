/*
 * Translates the settings' key texts into two process-wide atomics, which the keyboard hook loads
 * afresh for each key, so a saved change needs no restart of the hook.
 */
#include "dictation/key_settings.h"

#include "core/process_state.h"
#include "settings/config.h"

namespace tovik::dictation {

std::atomic<std::uint32_t> hotkey_vk{platform::kKeyRightAlt};
std::atomic<LockMode> lock_key_mode{LockMode::Ctrl};

std::uint32_t hotkey_vk_for(std::string_view hotkey) {
    return hotkey == "rightCtrl" ? platform::kKeyRightCtrl : platform::kKeyRightAlt;
}

LockMode lock_key_mode_for(std::string_view lock_key) {
    if (lock_key == "shift") return LockMode::Shift;
    if (lock_key == "none") return LockMode::Off;
    return LockMode::Ctrl;
}

// Must test for the same text as hotkey_vk_for, or people would be told a different key from the
// one that works.
std::string_view talk_key_name(std::string_view hotkey) { return hotkey == "rightCtrl" ? "Right Ctrl" : "Right Alt"; }

void apply_key_settings(const settings::Config& config) {
    // Two separate exchanges: a key handled between them sees the new talk key with the old lock
    // key.
    hotkey_vk.exchange(hotkey_vk_for(config.hotkey));
    lock_key_mode.exchange(lock_key_mode_for(config.lockKey));
}

namespace {

// A program that starts again has the default keys until its settings are applied.
[[maybe_unused]] const bool kDefaultKeys = core::register_process_state(core::ProcessState::Stores, [] {
    hotkey_vk.store(platform::kKeyRightAlt);
    lock_key_mode.store(LockMode::Ctrl);
});

}  // namespace

}  // namespace tovik::dictation
