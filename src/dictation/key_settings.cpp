#include "dictation/key_settings.h"

#include "settings/config.h"

namespace tovik::dictation {

std::atomic<std::uint32_t> hotkey_vk{kVkRightAlt};
std::atomic<std::uint8_t> lock_key_mode{1};

std::uint32_t hotkey_vk_for(std::string_view hotkey) { return hotkey == "rightCtrl" ? kVkRightCtrl : kVkRightAlt; }

std::uint8_t lock_key_mode_for(std::string_view lock_key) {
    if (lock_key == "shift") return 2;
    if (lock_key == "none") return 0;
    return 1;
}

void apply_key_settings(const settings::Config& config) {
    hotkey_vk.exchange(hotkey_vk_for(config.hotkey));
    lock_key_mode.exchange(lock_key_mode_for(config.lockKey));
}

}  // namespace tovik::dictation
