/*
 * Follows microphone samples from the device's number formats to a finished recording. The first
 * tests call the sample functions directly: integers are scaled to floats, bad values are cleaned,
 * channels are mixed to one, and each chunk updates a level and a peak. The later tests drive a
 * MicThread against a fake audio device, where start_capture opens a stream, the fake delivers
 * samples or errors, and stop_capture hands back what was gathered. The fake is state shared
 * between test and thread: script_on_open is delivered when a stream opens, so it has to be set
 * before start_capture.
 */
#include "dictation/audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.h"

namespace tovik::dictation {
namespace {

using ::testing::HasSubstr;

TEST(MicSamples, Conversions) {
    struct I16 {
        std::int16_t x;
        float f;
    };
    // The divisor is 32768, so the lowest value gives exactly -1 while the highest stays just
    // below 1.
    for (auto c : {I16{0, 0.0f}, I16{16384, 0.5f}, I16{-32768, -1.0f}, I16{32767, 32767.0f / 32768.0f}})
        EXPECT_FLOAT_EQ(i16_to_f32(c.x), c.f);
    struct U16 {
        std::uint16_t x;
        float f;
    };
    // Unsigned samples have their silence at 32768: 49152 gives (49152 - 32768) / 32768 = 0.5.
    for (auto c : {U16{32768, 0.0f}, U16{0, -1.0f}, U16{49152, 0.5f}, U16{65535, 32767.0f / 32768.0f}})
        EXPECT_FLOAT_EQ(u16_to_f32(c.x), c.f);
}

TEST(MicSamples, MixToMono) {
    struct Case {
        std::vector<float> in;
        std::uint32_t channels;
        std::vector<float> out;
    };
    // Each frame becomes the average of its channels. The three-sample stereo case gives (0.4 +
    // 0.2) / 2 = 0.3 and then 0.6 / 2 = 0.3.
    const Case cases[] = {
        {{0.5f, -0.5f, 0.5f, -0.5f}, 2, {0.0f, 0.0f}},
        {{1.0f, 0.5f, 0.2f}, 1, {1.0f, 0.5f, 0.2f}},
        {{0.4f, 0.2f, 0.6f}, 2, {0.3f, 0.3f}},  // the short trailing frame divides by 2 too
        {{0.3f, 0.3f, 0.3f}, 3, {0.3f}},
        {{}, 2, {}},
    };
    for (const auto& c : cases) {
        auto mono = mix_to_mono(c.in, c.channels);
        ASSERT_EQ(mono.size(), c.out.size());
        for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.out[i]);
    }
}

TEST(MicSamples, LevelAndPeak) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> chunk;
        float level;
        float peak;  // after this chunk, starting from 0.25
    };
    // The level is the chunk's root mean square, held to at most 1: 0.1 and -0.1 give 0.1, where a
    // plain average would give 0. The peak is the highest such value so far and isn't capped, so
    // the loud chunk raises it to 2. A NaN shows as full level but leaves the peak alone.
    const Case cases[] = {
        {"silence", {0.0f, 0.0f}, 0.0f, 0.25f},
        {"empty", {}, 0.0f, 0.25f},
        {"loud", {2.0f, 2.0f}, 1.0f, 2.0f},
        {"quiet", {0.1f, -0.1f}, 0.1f, 0.25f},
        {"NaN", {nan}, 1.0f, 0.25f},
    };
    for (const auto& c : cases) {
        Level level;
        CaptureBuffer buffer;
        // Starting above zero shows that a quieter chunk doesn't lower the peak.
        buffer.peak = 0.25f;
        push_samples(level, buffer, c.chunk);
        EXPECT_FLOAT_EQ(level.load(), c.level) << c.name;
        EXPECT_FLOAT_EQ(buffer.peak, c.peak) << c.name;
        // push_samples stores whatever it is given, NaN included. Cleaning has to happen before
        // it.
        EXPECT_EQ(buffer.samples.size(), c.chunk.size()) << c.name;
    }
}

// NaN and infinity become 0, while finite values are clamped to -1 and 1. In the stereo check
// after the table, NaN and 0.5 give (0 + 0.5) / 2 = 0.25, and 2 is clamped first, so the second
// frame is (1 + 1) / 2 = 1. Mixing first would have made the first frame NaN.
TEST(MicSamples, CleaningMakesEverySampleFiniteAndInRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> in;
        std::vector<float> out;
    };
    const Case cases[] = {
        {"ordinary samples stay", {0.0f, 0.25f, -0.5f, 1.0f, -1.0f}, {0.0f, 0.25f, -0.5f, 1.0f, -1.0f}},
        {"NaN becomes silence", {nan, 0.5f, -nan}, {0.0f, 0.5f, 0.0f}},
        {"infinities become silence", {inf, -inf}, {0.0f, 0.0f}},
        {"huge values are clamped", {1e30f, -1e30f, 3.0e38f, 1.0001f}, {1.0f, -1.0f, 1.0f, 1.0f}},
        {"the smallest values stay", {std::numeric_limits<float>::denorm_min()}, {std::numeric_limits<float>::denorm_min()}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> samples = c.in;
        clean_samples(samples);
        // A NaN never equals anything, itself included, so one left behind fails this comparison.
        EXPECT_EQ(samples, c.out) << c.name;
    }
    // Cleaned before the channels are mixed: a NaN in one channel doesn't silence the other.
    EXPECT_EQ(captured_mono(std::vector<float>{nan, 0.5f, 2.0f, 1.0f}, 2), (std::vector<float>{0.25f, 1.0f}));
    // Mono input is cleaned as well, although there is nothing to mix.
    EXPECT_EQ(captured_mono(std::vector<float>{inf, 0.5f}, 1), (std::vector<float>{0.0f, 0.5f}));
}

class MicThreadTest : public test::DataDirTest {
protected:
    // Gives each test two devices, the first being the default. Tests that need another setup
    // change the fake before they start a capture.
    void SetUp() override {
        DataDirTest::SetUp();
        fakes_.audio->devices = std::vector<std::string>{"Built-in", "USB"};
        fakes_.audio->default_device = "Built-in";
    }
    std::string log() { return read(data() / "tovik.log"); }
};

TEST_F(MicThreadTest, RecordsAndHandsBackTheCapture) {
    MicThread mic = start_mic_thread();
    fakes_.audio->script_on_open = {{0.5f, 0.5f}};
    ASSERT_TRUE(mic.start_capture("USB"));
    // The two samples scripted for the opening have already been counted by the time start_capture
    // returns.
    EXPECT_FLOAT_EQ(mic.level(), 0.5f);
    fakes_.audio->feed({0.1f, 0.1f, 0.1f});
    auto result = mic.stop_capture();
    EXPECT_EQ(result.samples.size(), 5u);
    EXPECT_EQ(result.mic, "USB");
    EXPECT_EQ(result.rate, 16000u);
    // The second chunk has a level of 0.1, so the peak stays at the first chunk's 0.5.
    EXPECT_FLOAT_EQ(result.peak, 0.5f);
    EXPECT_FALSE(result.lost);
    // Stopping resets the live level and closes the stream.
    EXPECT_EQ(mic.level(), 0.0f);
    EXPECT_EQ(fakes_.audio->open_streams(), 0);
}

TEST_F(MicThreadTest, HostileSamplesAreCleanedWhereCaptureEnds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MicThread mic = start_mic_thread();
    fakes_.audio->script_on_open = {{nan, nan}};
    ASSERT_TRUE(mic.start_capture(""));
    // A raw NaN pushed into the buffer would show a level of 1; 0 means it was cleaned first.
    EXPECT_EQ(mic.level(), 0.0f);
    fakes_.audio->feed({1e30f, -std::numeric_limits<float>::infinity(), 0.5f});
    // The chunk is cleaned to 1, 0 and 0.5, whose squares add up to 1.25 over 3 samples, a level
    // of about 0.645.
    EXPECT_FLOAT_EQ(mic.level(), std::sqrt(1.25f / 3.0f));
    auto result = mic.stop_capture();
    EXPECT_EQ(result.samples, (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f, 0.5f}));
    EXPECT_FLOAT_EQ(result.peak, std::sqrt(1.25f / 3.0f));
}

TEST_F(MicThreadTest, StereoIsMixedToMono) {
    fakes_.audio->channels = 2;
    fakes_.audio->script_on_open = {{0.5f, -0.5f, 0.5f, -0.5f}};
    MicThread mic = start_mic_thread();
    ASSERT_TRUE(mic.start_capture(""));
    auto result = mic.stop_capture();
    // Opposite channels cancel out, and four interleaved samples make two mono ones.
    EXPECT_EQ(result.samples, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(MicThreadTest, MissingMicFallsBackToTheDefault) {
    MicThread mic = start_mic_thread();
    ASSERT_TRUE(mic.start_capture("Headset"));
    // The default device is opened by passing an empty name, but the capture reports the device's
    // real name.
    EXPECT_EQ(fakes_.audio->opened(), std::vector<std::string>{""});
    EXPECT_EQ(mic.stop_capture().mic, "Built-in");
    EXPECT_THAT(log(), HasSubstr("mic: Headset isn't connected, using the default"));
}

TEST_F(MicThreadTest, StartFailuresAreClassified) {
    struct Case {
        const char* name;
        std::optional<platform::AudioError> failure;
        bool no_default;
        bool blocked;
        MicProblem kind;
        std::string text;
    };
    // Without a default device the problem is NoMic, unless the system blocks microphones: then
    // the kind becomes Blocked while the text stays the same. When opening fails, DeviceGone
    // counts as NoMic and Failed as Other, and the backend's text is passed on unchanged.
    const Case cases[] = {
        {"no device", std::nullopt, true, false, MicProblem::NoMic, "No microphone found"},
        {"blocked wins", std::nullopt, true, true, MicProblem::Blocked, "No microphone found"},
        {"backend error",
         platform::AudioError{platform::AudioError::Kind::Failed,
                              "A backend-specific error has occurred: couldn't reach the sound server (timed out)"},
         false, false, MicProblem::Other,
         "A backend-specific error has occurred: couldn't reach the sound server (timed out)"},
        {"refused",
         platform::AudioError{platform::AudioError::Kind::DeviceGone,
                              "the device associated with the stream is no longer available"},
         false, false, MicProblem::NoMic, "the device associated with the stream is no longer available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake lives through the whole loop, so each pass sets the failure, the block and the
        // default device again.
        fakes_.audio->open_failure = c.failure;
        fakes_.audio->blocked = c.blocked;
        if (c.no_default) fakes_.audio->default_device.reset();
        else fakes_.audio->default_device = "Built-in";
        MicThread mic = start_mic_thread();
        auto started = mic.start_capture("");
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, c.kind);
        EXPECT_EQ(started.error().text, c.text);
        // Stopping after a failed start is allowed and gives an empty capture at the 16000 Hz
        // default.
        auto result = mic.stop_capture();
        EXPECT_TRUE(result.samples.empty());
        EXPECT_EQ(result.rate, 16000u);
    }
}

// With no capture running, stop_capture returns at once with empty defaults, and this doesn't
// count as a lost device.
TEST_F(MicThreadTest, StopWithoutStartIsEmpty) {
    MicThread mic = start_mic_thread();
    auto result = mic.stop_capture();
    EXPECT_TRUE(result.samples.empty());
    EXPECT_EQ(result.mic, "");
    EXPECT_EQ(result.rate, 16000u);
    EXPECT_FALSE(result.lost);
}

TEST_F(MicThreadTest, SecondStartDiscardsTheFirstAndLogsOnlyDeviceChanges) {
    MicThread mic = start_mic_thread();
    fakes_.audio->script_on_open = {{0.9f}};
    ASSERT_TRUE(mic.start_capture("Built-in"));
    fakes_.audio->script_on_open = {{0.1f}};
    ASSERT_TRUE(mic.start_capture("Built-in"));
    // The second start closed the first stream. Its 0.9 sample must show up neither in the samples
    // nor in the peak below.
    EXPECT_EQ(fakes_.audio->open_streams(), 1);
    auto result = mic.stop_capture();
    EXPECT_EQ(result.samples.size(), 1u);
    EXPECT_FLOAT_EQ(result.peak, 0.1f);
    ASSERT_TRUE(mic.start_capture("USB"));
    mic.stop_capture();
    std::string text = log();
    // The first and last positions are equal only if the line isn't repeated, so starting twice on
    // the same device logs it once.
    EXPECT_EQ(text.find("mic: using Built-in"), text.rfind("mic: using Built-in"));
    EXPECT_THAT(text, HasSubstr("mic: using USB"));
}

TEST_F(MicThreadTest, DeviceGoneKeepsTheSamplesAndMarksLost) {
    MicThread mic = start_mic_thread();
    fakes_.audio->script_on_open = {{0.3f, 0.3f}};
    ASSERT_TRUE(mic.start_capture(""));
    // An ordinary stream error is only logged. It is the DeviceGone error after it that marks the
    // capture as lost, and the samples gathered before either are kept.
    fakes_.audio->fail_stream({platform::AudioError::Kind::Failed, "some hiccup"});
    fakes_.audio->fail_stream({platform::AudioError::Kind::DeviceGone, std::string(platform::kDeviceGoneText)});
    auto result = mic.stop_capture();
    EXPECT_TRUE(result.lost);
    EXPECT_EQ(result.samples.size(), 2u);
    EXPECT_THAT(log(), HasSubstr("mic: some hiccup"));
}

TEST_F(MicThreadTest, DeviceLists) {
    EXPECT_EQ(list_mic_names(), (std::vector<std::string>{"Built-in", "USB"}));
    EXPECT_EQ(default_input_name(), "Built-in");
    // A failed listing gives an empty list, so a caller of list_mic_names can't tell it from a
    // machine without microphones.
    fakes_.audio->devices = std::unexpected(platform::AudioError{platform::AudioError::Kind::Failed, "no server"});
    EXPECT_TRUE(list_mic_names().empty());
}

}  // namespace
}  // namespace tovik::dictation
