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
    EXPECT_EQ(names.error().kind, AudioError::Kind::Failed);
    EXPECT_TRUE(names.error().text.starts_with("couldn't reach the sound server (")) << names.error().text;
    auto opened = PulseAudio().open_capture("", nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, AudioError::Kind::Failed);
    EXPECT_TRUE(opened.error().text.starts_with(std::string(kBackendErrorPrefix) + "couldn't reach the sound server ("))
        << opened.error().text;
}

TEST(PulseAudio, MicNeverBlockedByPrivacy) { EXPECT_FALSE(PulseAudio().mic_blocked_by_privacy()); }

}  // namespace
}  // namespace tovik::platform::linux_desktop
