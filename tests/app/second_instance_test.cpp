/*
 * Checks that the start-anyway event makes the app load a speech model that was held back at the
 * start. The test puts a fake model on disk, registers the listener, emits the event and polls the
 * status until it is Ready. Loading goes on in another thread, so the fixture waits for it to
 * settle before it cleans up.
 */
#include "app/second_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "dictation/speech_model.h"
#include "support/app_support.h"
#include "support/test_support.h"

namespace tovik::app {
namespace {

namespace fs = std::filesystem;
using Kind = dictation::SpeechModelStatus::Kind;

class StartAnywayTest : public test::DataDirTest {
protected:
    void TearDown() override {
        // The install thread may still be loading: let it settle before the data folder goes.
        wait_for([] { return dictation::speech_model_status().kind != Kind::Loading; });
        test::DataDirTest::TearDown();
    }
    // Polls up to 400 times, 25 ms apart, so about 10 s, and looks once more after the last sleep.
    static bool wait_for(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return done();
    }
};

TEST_F(StartAnywayTest, LoadsTheModelOnDiskUntilReady) {
    const fs::path fake = fs::path(TOVIK_TEST_MODELS) / "fake-nemo";
    const fs::path dir = dictation::speech_model_dir();
    fs::create_directories(dir);
    // The fake's three model files are copied under int8 names, the ones the model folder is
    // expected to hold.
    for (const auto& [from, to] : {std::pair{"encoder.onnx", "encoder.int8.onnx"},
                                   {"decoder.onnx", "decoder.int8.onnx"},
                                   {"joiner.onnx", "joiner.int8.onnx"},
                                   {"tokens.txt", "tokens.txt"}})
        fs::copy_file(fake / from, dir / to);
    auto app = std::make_shared<App>();
    app->install_windows(std::make_shared<test::TestWindows>());
    listen_start_anyway(app);
    ASSERT_EQ(dictation::speech_model_status().kind, Kind::Loading);  // held back by the start guard

    app->app_events->emit(kStartAnywayEvent, core::Json(nullptr));
    EXPECT_TRUE(wait_for([] { return dictation::speech_model_status().kind == Kind::Ready; }))
        << dictation::speech_model_status_debug(dictation::speech_model_status());
    EXPECT_TRUE(dictation::loaded_recognizer() != nullptr);
}

}  // namespace
}  // namespace tovik::app
