#include "dictation/key_settings.h"

#include <gtest/gtest.h>

#include "dictation/keyboard.h"
#include "settings/config.h"

namespace tovik::dictation {
namespace {

TEST(KeySettings, Mappings) {
    struct Case {
        const char* hotkey;
        const char* lock_key;
        std::uint32_t vk;
        std::uint8_t mode;
    } cases[] = {
        {"rightCtrl", "shift", 0xA3, 2}, {"rightAlt", "none", 0xA5, 0}, {"RightCtrl", "Shift", 0xA5, 1},
        {"", "SHIFT", 0xA5, 1},          {"rightAlt", "control", 0xA5, 1}, {"rightCtrl", "", 0xA3, 1},
    };
    for (const auto& c : cases) {
        settings::Config now = settings::default_config();
        now.hotkey = c.hotkey;
        now.lockKey = c.lock_key;
        apply_key_settings(now);
        EXPECT_EQ(hotkey_vk.load(), c.vk) << c.hotkey;
        EXPECT_EQ(lock_key_mode.load(), c.mode) << c.lock_key;
    }
}

}  // namespace
}  // namespace tovik::dictation
