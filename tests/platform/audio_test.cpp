#include "platform/linux/audio_pulse.h"

#include <gtest/gtest.h>

#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace tovik::platform::linux_desktop {
namespace {

TEST(PulseAudio, NoServerIsAnError) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("PULSE_SERVER", "unix:" + (dir.path() / "no-such-socket").string());
    auto names = PulseAudio().input_device_names();
    ASSERT_FALSE(names);
    EXPECT_TRUE(names.error().starts_with("couldn't reach the sound server (")) << names.error();
}

TEST(PulseAudio, MicNeverBlockedByPrivacy) { EXPECT_FALSE(PulseAudio().mic_blocked_by_privacy()); }

}  // namespace
}  // namespace tovik::platform::linux_desktop
