#include "platform/linux/audio_pulse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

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

// A private sound server (PulseAudio, anonymous access) on a socket of `dir`, with one output and one
// input, "First_mic" (its monitor remapped, as the desktop tests' virtual microphone); stopped at the end of the scope.
// pactl() runs a pactl command against it.
class SoundServer {
public:
    explicit SoundServer(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_ / "pulse");
        const std::string run =
            "XDG_RUNTIME_DIR=" + dir_.string() + " PULSE_RUNTIME_PATH=" + (dir_ / "pulse").string() +
            " pulseaudio --system=false --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes -n"
            " --log-target=file:" +
            (dir_ / "pulse.log").string() +
            " --load='module-native-protocol-unix auth-anonymous=1 socket=" + socket().string() +
            "' --load='module-null-sink sink_name=out' --load='module-remap-source master=out.monitor "
            "source_name=first source_properties=device.description=First_mic' 2>/dev/null";
        started_ = std::system(run.c_str()) == 0;
    }
    ~SoundServer() {
        std::ifstream pid(dir_ / "pulse" / "pid");
        long n = 0;
        if (pid >> n && n > 0) std::system(("kill " + std::to_string(n)).c_str());
    }
    bool started() const { return started_; }
    std::filesystem::path socket() const { return dir_ / "pulse" / "native"; }
    bool pactl(const std::string& args) const {
        return std::system(
                   ("PULSE_SERVER=unix:" + socket().string() + " pactl " + args + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    std::filesystem::path dir_;
    bool started_ = false;
};

// Whether `check` holds within 10 s, asked every 20 ms.
bool within_seconds(const std::function<bool()>& check) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!check()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool lists(PulseAudio& audio, const std::vector<std::string>& want) {
    auto names = audio.input_device_names();
    return names && *names == want;
}

TEST(PulseAudio, ListingsFollowTheServersChanges) {
    test::TempDir dir;
    SoundServer server(dir.path());
    ASSERT_TRUE(server.started());
    test::ScopedEnv env;
    env.set("PULSE_SERVER", "unix:" + server.socket().string());
    PulseAudio audio;
    ASSERT_TRUE(within_seconds([&] { return lists(audio, {"First_mic"}); }));
    EXPECT_EQ(audio.default_input_name(), "First_mic");
    // Asked again with nothing changed, the answer stays the same.
    EXPECT_TRUE(lists(audio, {"First_mic"}));

    // A microphone plugged in, made the default, then unplugged: each change shows in the next listings.
    ASSERT_TRUE(
        server.pactl("load-module module-remap-source master=out.monitor source_name=second "
                     "source_properties=device.description=Second_mic"));
    EXPECT_TRUE(within_seconds([&] { return lists(audio, {"First_mic", "Second_mic"}); }));
    ASSERT_TRUE(server.pactl("set-default-source second"));
    EXPECT_TRUE(within_seconds([&] { return audio.default_input_name() == "Second_mic"; }));
    ASSERT_TRUE(server.pactl("unload-module module-remap-source"));
    EXPECT_TRUE(within_seconds([&] { return lists(audio, {}); }));
}

class NullSink : public CaptureSink {
public:
    void on_samples(std::span<const float>, std::uint32_t) override {}
    void on_error(const AudioError&) override {}
};

TEST(PulseAudio, ARecordingTriesAtOnceAfterAFailedListing) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("PULSE_SERVER", "unix:" + (dir.path() / "pulse" / "native").string());
    PulseAudio audio;
    ASSERT_FALSE(audio.input_device_names());
    ASSERT_FALSE(audio.default_input_name());
    // The server comes up: a recording doesn't wait out the listings' pause, and the listings then use
    // its connection.
    SoundServer server(dir.path());
    ASSERT_TRUE(server.started());
    auto opened = audio.open_capture("", std::make_shared<NullSink>());
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ((*opened)->device_name(), "First_mic");
    EXPECT_TRUE(lists(audio, {"First_mic"}));
}

TEST(PulseAudio, MicNeverBlockedByPrivacy) { EXPECT_FALSE(PulseAudio().mic_blocked_by_privacy()); }

}  // namespace
}  // namespace tovik::platform::linux_desktop
