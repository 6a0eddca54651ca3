/*
 * Runs the engine with the real download_local_model against a loopback HTTP server that hands out
 * the tiny model. The fixture reads the model into bytes_, and both the served reply and the
 * expected digest and size come from those bytes. load() then takes an engine to its final state
 * and drops it, while the listener records the states under mutex_. The tests compare that record,
 * the files on disk and the log with what a good and a damaged download should leave.
 */
#include "tidy/local_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "core/crypto.h"
#include "core/files.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace tovik::tidy {
namespace {

namespace fs = std::filesystem;
using Kind = LocalModelState::Kind;

const fs::path kTinyModel = TOVIK_TINY_QWEN_MODEL;

class LocalModelDownloadTest : public test::DataDirTest {
protected:
    void SetUp() override {
        test::DataDirTest::SetUp();
        if (!fs::exists(kTinyModel)) GTEST_SKIP() << "no tiny model at " << kTinyModel << " (run setup.sh)";
        bytes_ = core::read_file(kTinyModel, std::size_t{1} << 32).value();
        server_.server().Get("/unsloth/model.gguf", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes_, "application/octet-stream");
        });
        // Started after the route is registered, so the first request already finds it.
        server_.start();
    }
    LocalModelFile file() {
        return {.path = data() / "Models" / kLocalModelFileName,
                .url = server_.url("/unsloth/model.gguf"),
                .sha256 = core::sha256_hex(bytes_),
                .size = bytes_.size()};
    }
    LocalModelState load(const LocalModelFile& file) {
        // The engine is a local, so it is dropped after state has been copied. The caller gets the
        // result of the wait, such as Ready, while states_ goes on to end with Idle.
        LocalModel model(file, download_local_model, slot_, {.ready_poll = std::chrono::milliseconds(5)}, 2);
        const auto state = model.wait_ready([this](const LocalModelState& s) {
            std::lock_guard lock(mutex_);
            states_.push_back(s);
        });
        return state;
    }

    std::string bytes_;
    test::LoopbackServer server_;
    LocalModelStateSlot slot_;
    std::mutex mutex_;
    std::vector<LocalModelState> states_;
};

TEST_F(LocalModelDownloadTest, DownloadsThePinnedFileThenLoadsIt) {
    const LocalModelFile source = file();
    const auto state = load(source);
    ASSERT_EQ(state.kind, Kind::Ready) << state.message;
    EXPECT_EQ(core::sha256_file_hex(source.path).value_or(""), source.sha256);
    EXPECT_FALSE(fs::exists(fs::path(source.path) += ".part"));
    // Downloading..., Loading, Ready, and Idle when the engine is dropped.
    std::lock_guard lock(mutex_);
    ASSERT_GE(states_.size(), 4u);
    EXPECT_EQ(states_.back().kind, Kind::Idle);
    // The size text is the same fixed wording whatever the length of the file being served.
    EXPECT_EQ(states_.front(), (LocalModelState{.kind = Kind::Downloading, .size = "about 2.5 GB"}));
    double last = 0;
    // The last three states are Loading, Ready and Idle, so the loop stops before them. Writing i
    // + 3 on the left avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 3 < states_.size(); ++i) {
        EXPECT_EQ(states_[i].kind, Kind::Downloading);
        EXPECT_GE(states_[i].progress, last);
        EXPECT_LE(states_[i].progress, 1.0);
        last = states_[i].progress;
    }
    // Percentages 0 to 100 make 101 states, and Loading, Ready and Idle bring that to 104, so the
    // bound leaves one to spare.
    EXPECT_LE(states_.size(), 105u) << "at most one state per whole percentage";
    EXPECT_EQ(states_[states_.size() - 3].kind, Kind::Loading);
    EXPECT_EQ(states_[states_.size() - 4].progress, 1.0);
}

TEST_F(LocalModelDownloadTest, DamagedDownloadFails) {
    LocalModelFile source = file();
    // The size stays correct, so it is the digest comparison that has to reject the file.
    source.sha256 = std::string(64, '0');
    const auto state = load(source);
    EXPECT_EQ(state, (LocalModelState{.kind = Kind::Failed, .message = "the download was damaged on the way"}));
    // A rejected download must not appear under the final name, where a later start would find it.
    EXPECT_FALSE(fs::exists(source.path));
    EXPECT_NE(read(data() / "tovik.log").find("local model: download failed (the download was damaged on the way)"),
              std::string::npos);
}

}  // namespace
}  // namespace tovik::tidy
