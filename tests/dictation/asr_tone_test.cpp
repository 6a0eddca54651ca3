// Recognition that depends on the audio: the tone stand-in transducer hears four pitches as the
// tokens "do", "re", "mi" and "fa", so these tests see which parts of a recording reach the recognizer
// and that other capture rates are resampled right.
#include <gtest/gtest.h>

#include <cmath>

#include "dictation/asr.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;

struct Tone {
    double hz;  // 0 for silence
    double seconds;
};

std::vector<float> tones(const std::vector<Tone>& parts, std::uint32_t rate) {
    std::vector<float> out;
    for (const Tone& t : parts) {
        const std::size_t n = static_cast<std::size_t>(t.seconds * rate);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(t.hz > 0 ? static_cast<float>(0.3 * std::sin(2 * M_PI * t.hz * static_cast<double>(i) / rate))
                                   : 0.0f);
        }
    }
    return out;
}

class ToneRecognitionTest : public test::DataDirTest {
protected:
    void SetUp() override {
        test::DataDirTest::SetUp();
        const fs::path model = fs::path(TOVIK_TEST_MODELS) / "tone-nemo";
        const fs::path folder = dir_.path() / "tone";
        fs::create_directories(folder);
        for (const char* part : {"encoder", "decoder", "joiner"}) {
            fs::copy_file(model / (std::string(part) + ".onnx"), folder / (std::string(part) + ".int8.onnx"));
        }
        fs::copy_file(model / "tokens.txt", folder / "tokens.txt");
        auto made = create_recognizer(folder);
        ASSERT_TRUE(made) << made.error();
        recognizer_ = *made;
    }
    std::string hear(const std::vector<float>& samples, std::uint32_t rate) {
        std::string out;
        for (const auto& text : transcribe_pieces(samples, cut_pieces(samples, rate), *recognizer_, rate)) {
            if (!out.empty()) out += ' ';
            out += text;
        }
        return out;
    }
    std::shared_ptr<Recognizer> recognizer_;
};

TEST_F(ToneRecognitionTest, PitchesBecomeWordsAtEveryRate) {
    const std::vector<Tone> scale = {{0, 0.3},    {300, 0.4}, {0, 0.2},    {750, 0.4}, {0, 0.2},
                                     {1600, 0.4}, {0, 0.2},   {3400, 0.4}, {0, 0.3}};
    for (std::uint32_t rate : {16000u, 44100u, 48000u, 8000u}) {
        EXPECT_EQ(hear(tones(scale, rate), rate), "do re mi fa") << rate << " Hz";
    }
    EXPECT_EQ(hear(tones({{0, 1.0}}, 48000), 48000), "");
}

TEST_F(ToneRecognitionTest, FirstAndLastTonesOfALongRecordingComeBack) {
    // 50 s at 48 kHz: cut into two pieces; a tone at the very start and one at the very end.
    const std::vector<Tone> parts = {{300, 0.4}, {0, 20.0}, {750, 0.4}, {0, 28.8}, {3400, 0.4}};
    const auto samples = tones(parts, 48000);
    ASSERT_GT(cut_pieces(samples, 48000).size(), 1u);
    EXPECT_EQ(hear(samples, 48000), "do re fa");
}

}  // namespace
}  // namespace tovik::dictation
