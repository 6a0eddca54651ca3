/*
 * Checks how the two key names in the settings become the key code and lock mode held in the
 * shared atomics hotkey_vk and lock_key_mode. apply_key_settings writes both, and the test loads
 * them after each call. talk_key_name turns the same setting into the name shown to the user, with
 * the same fallback to Right Alt.
 */
#include "dictation/key_settings.h"

#include <gtest/gtest.h>

#include "dictation/keyboard.h"
#include "settings/config.h"

namespace tovik::dictation {
namespace {

TEST(KeySettings, Mappings) {
    // Names match by exact case: "RightCtrl" gives 0xA5, just as an empty name does, and "Shift"
    // gives Ctrl instead of Shift.
    struct Case {
        const char* hotkey;
        const char* lock_key;
        std::uint32_t vk;
        LockMode mode;
    } cases[] = {
        {"rightCtrl", "shift", 0xA3, LockMode::Shift}, {"rightAlt", "none", 0xA5, LockMode::Off},
        {"RightCtrl", "Shift", 0xA5, LockMode::Ctrl},  {"", "SHIFT", 0xA5, LockMode::Ctrl},
        {"rightAlt", "control", 0xA5, LockMode::Ctrl}, {"rightCtrl", "", 0xA3, LockMode::Ctrl},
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

TEST(KeySettings, TalkKeyNames) {
    EXPECT_EQ(talk_key_name("rightCtrl"), "Right Ctrl");
    EXPECT_EQ(talk_key_name("rightAlt"), "Right Alt");
    EXPECT_EQ(talk_key_name("RightCtrl"), "Right Alt");
    EXPECT_EQ(talk_key_name(""), "Right Alt");
}

}  // namespace
}  // namespace tovik::dictation
