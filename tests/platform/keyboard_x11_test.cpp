/*
 * Checks the parts of the X11 keyboard that need no X server: the table from keysyms to virtual
 * keys, the switch for synthetic keys, and the error when no display can be opened.
 */
#include "platform/linux/keyboard_x11.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/scoped_env.h"

namespace tovik::platform::linux_desktop {
namespace {

TEST(X11Keyboard, KeysymsToVirtualKeys) {
    struct Case {
        unsigned long keysym;
        std::uint32_t vk;
    };
    // Left and right modifiers keep separate codes, and both names of the right Alt key give 0xA5.
    // Letters give their capital whatever their case, the keypad Enter is plain Enter, and a
    // keysym without an entry becomes 0xFF.
    const Case cases[] = {
        {XK_Alt_R, 0xA5},      {XK_ISO_Level3_Shift, 0xA5},
        {XK_Control_R, 0xA3},  {XK_Control_L, 0xA2},
        {XK_Shift_L, 0xA0},    {XK_Shift_R, 0xA1},
        {XK_Escape, 27},       {XK_Return, 13},
        {XK_KP_Enter, 13},     {XK_1, '1'},
        {XK_9, '9'},           {XK_0, '0'},
        {XK_a, 'A'},           {XK_Z, 'Z'},
        {XK_F1, 0x70},         {XK_Alt_L, 0xA4},
        {XK_udiaeresis, 0xFF}, {0, 0xFF},
    };
    for (const auto& c : cases) EXPECT_EQ(vk_for_keysym(c.keysym), c.vk) << c.keysym;
}

TEST(X11Keyboard, SyntheticKeysSwitch) {
    struct Case {
        const char* value;  // nullptr: unset
        bool accept;
    };
    // Only the exact text "1" turns the switch on; even a trailing space leaves it off.
    const Case cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"yes", false}, {"", false}, {"1 ", false}};
    for (const auto& c : cases) {
        test::ScopedEnv env;
        if (c.value)
            env.set("TOVIK_ACCEPT_SYNTHETIC_KEYS", c.value);
        else
            env.set("TOVIK_ACCEPT_SYNTHETIC_KEYS", std::nullopt);
        EXPECT_EQ(accept_synthetic_keys_from_env(), c.accept) << (c.value ? c.value : "unset");
    }
}

TEST(X11Keyboard, NoDisplayIsAnError) {
    test::ScopedEnv env;
    // No server is expected under this number. The run must return an error instead of waiting for
    // keys.
    env.set("DISPLAY", ":9999");
    X11Keyboard keyboard;
    auto ran = keyboard.run([](const KeyTransition&) { return false; }, [] { return std::vector<std::uint32_t>{}; });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "no X display");
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
