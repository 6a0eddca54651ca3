// The CTC model: tokens.txt, loading and running tiny generated models on ONNX Runtime, the verified
// archive download from a loopback server, and the install step that fills the boost slot.
#include "dictation/ctc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "core/crypto.h"
#include "dictation/asr.h"
#include "dictation/tar_builder.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Model folders that come with the tests. The cases below use identity, accept and rank2, each
// opened through load_ctc_model like an installed model.
const fs::path kTiny = fs::path(TOVIK_TEST_MODELS) / "tiny-ctc";

// A path that can't be opened gives an empty string and no error, so a missing model file would
// only show up later, as an empty archive member that doesn't load.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the same samples on each run: a slow sine of amplitude 0.2 plus an offset that jumps
// between 0 and 0.12 in steps of 0.01. The jumps put energy into the higher bands too, so the
// features are not those of one pure tone.
std::vector<float> tone(std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = 0.2f * std::sin(0.05f * static_cast<float>(i)) + 0.01f * ((i * 7919) % 13);
    return s;
}

// The id is the index into the vocabulary, and unused ids become empty strings. An id must be
// below the number of lines, blank ones included: "a 3" passes with four lines, while "a 2" fails
// with two. The text is split at the last space, so "  3" is the token " " with id 3. Lines
// without a space are skipped, a repeated id keeps its last token, and a single token counts as
// empty.
TEST(CtcTokens, Lines) {
    const struct {
        const char* text;
        std::vector<std::string> vocab;
        // Null marks a case that must parse; otherwise this is the exact error text and vocab is
        // not looked at.
        const char* error;
    } cases[] = {
        {"<unk> 0\nab 1\r\n<blk> 2\n", {"<unk>", "ab", "<blk>"}, nullptr},
        {"a 3\nb 0\nnospace\n\n", {"b", "", "", "a"}, nullptr},
        {"a 7\nb 0\n", {}, "bad tokens.txt"},
        {"a 2\nb 0\n", {}, "bad tokens.txt"},
        {"a 0\nb 999999999\n", {}, "bad tokens.txt"},
        {"  3\nx 0\n\n\n", {"x", "", "", " "}, nullptr},
        {"  3\nx 0\n", {}, "bad tokens.txt"},
        {"nospace\na 0\nb +1\n", {"a", "b"}, nullptr},
        {"a 0\nb 1\nc 1\n", {"a", "c"}, nullptr},
        {"a 0\nb 1 \n", {}, "bad tokens.txt"},
        {"a 0\nb x\n", {}, "bad tokens.txt"},
        {"a 0\nb \n", {}, "bad tokens.txt"},
        {"a 0\n", {}, "empty tokens.txt"},
        {"", {}, "empty tokens.txt"},
    };
    for (const auto& c : cases) {
        const auto got = read_ctc_tokens(c.text);
        if (c.error) {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got) << c.text << got.error();
            EXPECT_EQ(*got, c.vocab) << c.text;
        }
    }
    // A flat buffer is cut into rows of the given width. Width 0 must give no rows, as there is no
    // row count to divide out.
    EXPECT_EQ(chunk_logprobs(std::vector<float>{1, 2, 3, 4, 5, 6}, 3),
              (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_TRUE(chunk_logprobs(std::vector<float>{1, 2}, 0).empty());
}

// The model returns its input, so its output shows whether run_ctc feeds the features in the right
// layout. That is also why its vocabulary has 80 entries, one for each mel band.
TEST(CtcModel, IdentityModelGivesTheFeatures) {
    auto model = load_ctc_model(kTiny / "identity", 1);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(model->vocab.size(), 80u);
    EXPECT_EQ(model->vocab.back(), "<blk>");

    // One sample short of the 240 minimum: a successful run with no rows, not an error.
    auto few = run_ctc(*model, tone(239));
    ASSERT_TRUE(few);
    EXPECT_TRUE(few->empty());

    for (std::size_t n : {240u, 16000u}) {
        const auto samples = tone(n);
        auto rows = run_ctc(*model, samples);
        ASSERT_TRUE(rows) << rows.error();
        const LogMel features = log_mel_features(samples, model->mel_filters, model->window);
        ASSERT_EQ(rows->size(), features.frames);
        for (std::size_t t = 0; t < rows->size(); ++t) {
            ASSERT_EQ((*rows)[t].size(), kMelBands);
            for (std::size_t b = 0; b < kMelBands; ++b) {
                // Features are stored band by band, while the rows go frame by frame. With 100
                // frames, band 2 of frame 5 is values[205]. The comparison is exact because
                // nothing may change the numbers on the way.
                ASSERT_EQ((*rows)[t][b], features.values[b * features.frames + t]) << t << "," << b;
            }
        }
    }
}

TEST(CtcModel, StandInGivesOneRowPer80Ms) {
    // Like the real model, the stand-in reads the first `length` feature frames and gives one row per
    // eight of them (80 ms), the last row for what is left over.
    auto model = load_ctc_model(kTiny / "accept", 1);
    ASSERT_TRUE(model) << model.error();
    for (std::size_t n : {240u, 1200u, 1360u, 16000u, 16160u, 48000u}) {
        // Rounds to the nearest 160-sample step: 1200 samples give 8 frames and so one row, 1360
        // give 9 frames and so two.
        const std::size_t frames = (n + 80) / 160;
        auto rows = run_ctc(*model, tone(n));
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(rows->size(), (frames + 7) / 8) << n;
        for (const auto& row : *rows) ASSERT_EQ(row.size(), model->vocab.size());
    }
}

TEST(CtcModel, Failures) {
    test::TempDir dir;
    // This model loads without complaint; its output shape is only found wrong when it runs.
    auto rank2 = load_ctc_model(kTiny / "rank2", 1);
    ASSERT_TRUE(rank2) << rank2.error();
    auto rows = run_ctc(*rank2, tone(800));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "unexpected output rank 2");

    // No folder; tokens without a model; a model file that is not one.
    EXPECT_FALSE(load_ctc_model(dir.path() / "none", 1));
    fs::create_directories(dir.path() / "bad");
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // load that follows.
    std::ofstream(dir.path() / "bad" / "tokens.txt") << "a 0\n<blk> 1\n";
    auto missing = load_ctc_model(dir.path() / "bad", 1);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    std::ofstream(dir.path() / "bad" / "model.int8.onnx") << "not a model";
    auto broken = load_ctc_model(dir.path() / "bad", 1);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());
    // The model file is still junk here, yet the error is about the tokens: tokens.txt is checked
    // before the model is opened.
    std::ofstream(dir.path() / "bad" / "tokens.txt") << "a 0\n";
    EXPECT_EQ(load_ctc_model(dir.path() / "bad", 1).error(), "empty tokens.txt");
}

// Runs the install against a local server and a fresh data folder. A test calls serve first, then
// ensure_ctc_model, and looks at the folder, the boost slot and the log.
class CtcInstallTest : public test::DataDirTest {
protected:
    // Serves bytes at /ctc.tar.bz2 and points the CTC download at it with the bytes' own size and digest.
    void serve(const std::string& bytes) {
        // The handler runs after serve has returned, so it needs a copy that lives as long as the
        // fixture, not the caller's reference.
        bytes_ = bytes;
        server_.server().Get("/ctc.tar.bz2", [this](const httplib::Request&, httplib::Response& res) {
            // Counted on a server thread and read by the test, hence atomic.
            ++requests_;
            res.set_content(bytes_, "application/octet-stream");
        });
        server_.start();
        // The hook that takes a duration returns at once, so a wait that goes through it costs the
        // test no time.
        set_ctc_model_source_for_tests(
            core::DownloadSpec{server_.url("/ctc.tar.bz2"), core::sha256_hex(bytes_), bytes_.size()},
            core::DownloadHooks{[](std::chrono::seconds) {}, {}});
    }
    std::string log() { return fs::exists(data() / "tovik.log") ? read(data() / "tovik.log") : ""; }
    // The README and the wav are there to be left out by the unpacking. Keep the model at index 1:
    // FailuresLeaveTheBoostOff removes it by position.
    std::vector<test::TarEntry> model_entries(const std::string& folder) {
        return {{folder + "/README.md", "hello"},
                {folder + "/model.int8.onnx", file_bytes(kTiny / "accept" / "model.int8.onnx")},
                {folder + "/test_wavs/0.wav", "RIFF"},
                {folder + "/tokens.txt", file_bytes(kTiny / "accept" / "tokens.txt")}};
    }

    test::LoopbackServer server_;
    std::string bytes_;
    std::atomic<int> requests_{0};
};

// Folder name, size and digest describe one archive, so a change of model has to change all three
// together.
TEST_F(CtcInstallTest, PinnedArchive) {
    EXPECT_EQ(ctc_model_dir(), data() / "Models" / "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8");
    EXPECT_EQ(kCtcArchiveSize, 104'337'827u);
    EXPECT_EQ(kCtcArchiveSha256, "17f945007b52ccd8b7200ffc7c5652e9e8e961dfdf479cefcabd06cf5703630b");
}

TEST_F(CtcInstallTest, DownloadUnpacksTheTwoFilesAndLoads) {
    // The archive's top folder has another name than the install folder, which shows that the
    // files are picked by their own names.
    serve(test::bzip2(test::tar_bytes(model_entries("any-folder"))));
    ensure_ctc_model();
    const fs::path folder = ctc_model_dir();
    EXPECT_TRUE(ctc_files_present(folder));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"model.int8.onnx", "tokens.txt"}));
    // Neither the working folder nor the partly downloaded archive may stay beside the finished
    // model.
    EXPECT_FALSE(fs::exists(folder.parent_path() / (folder.filename().string() + ".partial")));
    EXPECT_FALSE(fs::exists(folder.parent_path() / (folder.filename().string() + ".tar.bz2.part")));
    const auto boost = loaded_boost_model();
    ASSERT_TRUE(boost);
    EXPECT_EQ(boost->model.vocab.size(), 13u);
    EXPECT_FALSE(boost->encoder.merges.empty());
    EXPECT_THAT(log(), HasSubstr("boosting: downloading the CTC model"));
    EXPECT_THAT(log(), testing::ContainsRegex("boosting: ready in [0-9]+\\.[0-9]s"));

    // Present: loaded again without the network.
    set_boost_model(nullptr);
    // The slot was emptied just before, so a filled slot can only come from this call, and the
    // request count of 1 shows that it read the disk.
    ensure_ctc_model();
    EXPECT_TRUE(loaded_boost_model());
    EXPECT_EQ(requests_.load(), 1);
}

TEST_F(CtcInstallTest, FailuresLeaveTheBoostOff) {
    auto entries = model_entries("x");
    entries.erase(entries.begin() + 1);  // no model.int8.onnx
    serve(test::bzip2(test::tar_bytes(entries)));
    ensure_ctc_model();
    EXPECT_FALSE(loaded_boost_model());
    EXPECT_THAT(log(), HasSubstr("boosting: download failed (the download was incomplete); names won't be boosted"));
    EXPECT_FALSE(fs::exists(ctc_model_dir()));

    // A bare name without a parent folder is refused as a target.
    EXPECT_EQ(download_ctc_model("folder", {}).error(), "bad folder");

    // A model on disk that doesn't load.
    write(ctc_model_dir() / "model.int8.onnx", "junk");
    write(ctc_model_dir() / "tokens.txt", "a 0\nb 1\n");
    // Both files exist now, so this goes to the load and not to a new download. The tokens are
    // valid, which leaves the model file as the cause.
    ensure_ctc_model();
    EXPECT_FALSE(loaded_boost_model());
    EXPECT_THAT(log(), HasSubstr("boosting: couldn't load the CTC model ("));
}

TEST_F(CtcInstallTest, ADigestMismatchIsNotUnpacked) {
    const std::string bytes = test::bzip2(test::tar_bytes(model_entries("x")));
    serve(bytes);
    // Replaces the source that serve has just set, so it must come after it. The size stays right,
    // so the digest is the only thing that doesn't match.
    set_ctc_model_source_for_tests(core::DownloadSpec{server_.url("/ctc.tar.bz2"), std::string(64, 'a'), bytes.size()},
                                   core::DownloadHooks{[](std::chrono::seconds) {}, {}});
    ensure_ctc_model();
    EXPECT_FALSE(loaded_boost_model());
    EXPECT_FALSE(fs::exists(ctc_model_dir()));
    EXPECT_THAT(log(), HasSubstr("names won't be boosted"));
}

}  // namespace
}  // namespace tovik::dictation
