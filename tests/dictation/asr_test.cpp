// Recognition: cutting long recordings, padding, reading results, resampling, and decoding with the
// fake transducer (which always hears "hello world").
#include "dictation/asr.h"

#include <cmath>
#include <fstream>
#include <limits>

#include "dictation/speech_model.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;

// A constant level, not a wave. Every frame is equally loud, so where a recording of it is cut
// depends only on how ties are settled.
std::vector<float> tone(std::size_t n, float level = 0.5f) { return std::vector<float>(n, level); }

TEST(CutPieces, Table) {
    const std::uint32_t r = 16000;
    std::vector<float> with_gap = tone(60 * r);
    // Silence from 27.5 s to 28 s, samples 440000 to 448000.
    std::fill(with_gap.begin() + 27 * r + r / 2, with_gap.begin() + 28 * r, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint32_t rate;
        std::vector<Piece> pieces;
    };
    // Up to 45 s stays whole. Anything longer is cut 25 s in or later, at the start of the
    // quietest frame, and the earliest wins a tie. The rest is then treated the same way: 100 s
    // leaves 75, then 50, then 25, which is short enough to stop. At 10 Hz the 460 samples split
    // into 250 and 210.
    const Case cases[] = {
        {"45 s is one piece", tone(45 * r), r, {{0, 45 * r}}},
        {"45 s and one sample is cut at the earliest candidate",
         tone(45 * r + 1),
         r,
         {{0, 25 * r}, {25 * r, 20 * r + 1}}},
        {"silence at 27.5 s", with_gap, r, {{0, 27 * r + r / 2}, {27 * r + r / 2, 60 * r - (27 * r + r / 2)}}},
        {"rate 0 is one piece", tone(100), 0, {{0, 100}}},
        {"empty", {}, r, {{0, 0}}},
        {"three cuts", tone(100 * r), r, {{0, 25 * r}, {25 * r, 25 * r}, {50 * r, 25 * r}, {75 * r, 25 * r}}},
        {"tiny rate: frames of one sample", tone(46 * 10), 10, {{0, 250}, {250, 210}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = cut_pieces(c.samples, c.rate);
        EXPECT_EQ(pieces, c.pieces);
        // Each piece must start where the last one ended, and together they must cover the
        // recording, so no sample is lost or heard twice.
        std::size_t covered = 0;
        for (const auto& p : pieces) {
            EXPECT_EQ(p.start, covered);
            covered += p.length;
        }
        EXPECT_EQ(covered, c.samples.size());
    }
}

// The silent frame covers samples 29980 to 30000 and is the quietest of all, but it reaches the 30
// s mark and so isn't a candidate. The cut goes to the 0.1 frame at 26000. The 24 s left over need
// no further cut.
TEST(CutPieces, QuietestFrameBeforeTheMarkOnly) {
    const std::uint32_t r = 1000;  // frames of 20 samples
    std::vector<float> s = tone(50 * r);
    std::fill(s.begin() + 30 * r - 20, s.begin() + 30 * r, 0.0f);  // the frame that ends at the mark
    std::fill(s.begin() + 26 * r, s.begin() + 26 * r + 20, 0.1f);  // a quieter frame earlier
    const auto pieces = cut_pieces(s, r);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].length, 26u * r);
}

TEST(PadPiece, Table) {
    struct Case {
        std::size_t n;
        std::uint32_t rate;
        std::size_t padded;
    };
    // The padded length is the larger of n + rate / 2 and rate. 9000 + 8000 gives 17000, while
    // 7999 + 8000 = 15999 is raised to 16000. The halving is integer division, so 3 samples at 3
    // Hz become 3 + 1 = 4, and rate 0 adds nothing.
    const Case cases[] = {{6400, 16000, 16000},
                          {32000, 16000, 40000},
                          {16000, 16000, 24000},
                          {0, 16000, 16000},
                          {8000, 16000, 16000},
                          {9000, 16000, 17000},
                          {7999, 16000, 16000},
                          {5, 0, 5},
                          {3, 3, 4}};
    for (const auto& c : cases) {
        const auto out = pad_piece(tone(c.n), c.rate);
        ASSERT_EQ(out.size(), c.padded) << c.n << " at " << c.rate;
        // The padding is silence after the samples, which stay unchanged at the front.
        for (std::size_t i = c.n; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
        for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(out[i], 0.5f);
    }
}

TEST(ReadPieceResult, GoodAndBroken) {
    const auto good = read_piece_result(
        R"({"text": " hello world", "tokens":[" hello", " world"], "timestamps": [0.0, 0.5], "durations": []})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->text, " hello world");
    EXPECT_EQ(good->tokens, (std::vector<std::string>{" hello", " world"}));
    EXPECT_EQ(good->timestamps, (std::vector<float>{0.0f, 0.5f}));
    // An empty list in the JSON is a present, empty vector; a key that isn't there gives no value,
    // as `bare` shows for the timestamps.
    EXPECT_EQ(good->durations, std::vector<float>{});
    const auto bare = read_piece_result(R"({"text": ""})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->timestamps);
    // "text" must be there and be a string, and nothing may follow the object.
    for (const char* broken : {"", "{", "[]", "null", R"({"text": 5})", R"({"tokens": []})", "{\"text\":\"a\"} x"}) {
        EXPECT_FALSE(read_piece_result(broken)) << broken;
    }
}

TEST(Resample, Lengths) {
    EXPECT_EQ(resample_to_16k(tone(100), 16000).size(), 100u);
    // Rate 0 gives no samples at all.
    EXPECT_TRUE(resample_to_16k(tone(100), 0).empty());
    // One second in must be about one second out. The tolerance of 2 samples leaves room for
    // rounding at the ends.
    EXPECT_NEAR(static_cast<double>(resample_to_16k(tone(48000), 48000).size()), 16000.0, 2.0);
    EXPECT_NEAR(static_cast<double>(resample_to_16k(tone(8000), 8000).size()), 16000.0, 2.0);
    EXPECT_NEAR(static_cast<double>(resample_to_16k(tone(44100), 44100).size()), 16000.0, 2.0);
}

using RecognitionTest = test::DataDirTest;

// No value at all, which callers can tell apart from the empty text given below for audio that
// couldn't be decoded.
TEST_F(RecognitionTest, NoRecognizerGivesNone) { EXPECT_FALSE(transcribe(tone(16000), 16000)); }

TEST_F(RecognitionTest, FakeTransducerHearsHelloWorld) {
    const fs::path fake = fs::path(TOVIK_TEST_MODELS) / "fake-nemo";
    for (const char* name : {"encoder", "decoder", "joiner"}) {
        fs::create_directories(speech_model_dir());
        // The fixture files are called .onnx, but the model folder needs the .int8.onnx names.
        // They must all be in place before ensure_speech_model runs.
        fs::copy_file(fake / (std::string(name) + ".onnx"), speech_model_dir() / (std::string(name) + ".int8.onnx"));
    }
    fs::copy_file(fake / "tokens.txt", speech_model_dir() / "tokens.txt");
    ensure_speech_model({});
    ASSERT_EQ(speech_model_status().kind, SpeechModelStatus::Kind::Ready);
    EXPECT_EQ(transcribe(tone(16000, 0.01f), 16000), "hello world");
    EXPECT_EQ(transcribe(tone(48000, 0.01f), 48000), "hello world");
    EXPECT_EQ(transcribe({}, 16000), "hello world");
    // Two pieces, each heard alone.
    EXPECT_EQ(transcribe(tone(46 * 8000, 0.01f), 8000), "hello world hello world");
    // A rate recognition does not take makes no work at all: no padding to a second at 2 GHz, no
    // hours of audio out of a second of samples at 1 Hz.
    EXPECT_EQ(transcribe(tone(16000, 0.01f), 0x7FFFFFFFu), "");
    EXPECT_EQ(transcribe(tone(16000, 0.01f), 1), "");
    // One below the lowest rate accepted here: 8000 Hz is recognized above.
    EXPECT_EQ(transcribe(tone(16000, 0.01f), 7999), "");
    auto recognizer = create_recognizer(speech_model_dir());
    ASSERT_TRUE(recognizer) << recognizer.error();
    // decode_piece gives no value for a refused rate, while transcribe turned the same failure
    // into empty text above.
    EXPECT_FALSE(decode_piece(**recognizer, tone(16000, 0.01f), 0x7FFFFFFFu));
    EXPECT_EQ(decode_piece(**recognizer, tone(16000, 0.01f), 384000), "hello world");
    // 2147483647 is 0x7FFFFFFF in decimal.
    EXPECT_NE(read(data() / "tovik.log").find("  parakeet: decoding failed (a sample rate of 2147483647 Hz)"),
              std::string::npos);
}

TEST_F(RecognitionTest, ALibraryFailureIsAPieceWithoutAResult) {
    const fs::path fake = fs::path(TOVIK_TEST_MODELS) / "fake-nemo";
    fs::create_directories(speech_model_dir());
    for (const char* name : {"encoder", "decoder", "joiner"}) {
        fs::copy_file(fake / (std::string(name) + ".onnx"), speech_model_dir() / (std::string(name) + ".int8.onnx"));
    }
    fs::copy_file(fake / "tokens.txt", speech_model_dir() / "tokens.txt");
    ensure_speech_model({});
    ASSERT_EQ(speech_model_status().kind, SpeechModelStatus::Kind::Ready);
    // Samples that never came through capture: the library's features throw on them.
    std::vector<float> poisoned = tone(16000, 0.01f);
    // One bad sample in 16000 is enough to fail the whole piece.
    poisoned[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(transcribe(poisoned, 16000), "");
    // Only the start of the line is checked, because the text in the brackets comes from the
    // library.
    EXPECT_NE(read(data() / "tovik.log").find("  parakeet: decoding failed ("), std::string::npos);
    // The recognizer is still fine for the next recording.
    EXPECT_EQ(transcribe(tone(16000, 0.01f), 16000), "hello world");
}

TEST(CtcFiles, Present) {
    test::TempDir dir;
    EXPECT_FALSE(ctc_files_present(dir.path()));
    // A folder with the model's name must not count as the model file. It is replaced by a regular
    // file below, and only then is the answer true.
    fs::create_directories(dir.path() / "model.int8.onnx");
    std::ofstream(dir.path() / "tokens.txt") << "a 0\n";
    EXPECT_FALSE(ctc_files_present(dir.path()));
    fs::remove(dir.path() / "model.int8.onnx");
    std::ofstream(dir.path() / "model.int8.onnx") << "x";
    EXPECT_TRUE(ctc_files_present(dir.path()));
}

}  // namespace
}  // namespace tovik::dictation
