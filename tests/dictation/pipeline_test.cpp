// The end-of-zib pipeline with recording hand-over points and the fake transducer ("hello world").
#include "dictation/pipeline.h"

#include "dictation/speech_model.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "tidy/history.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;
using tidy::FocusEditability;

struct Calls {
    std::vector<std::string> log;
    std::vector<int> sleeps;
};

app::AppHandle recording_app(Calls& calls, bool paste_ok, bool copy_ok, bool elevated, std::string tidied) {
    auto app = std::make_shared<app::App>();
    app->tidy_transcript = [tidied](const std::string& text, const settings::Config&, const std::string&,
                                    const tidy::Style&) {
        return app::TidyOutcome{tidied == "same" ? text : tidied, std::nullopt};
    };
    app->paste_text = [&calls, paste_ok](const std::string& text, bool restore) -> std::expected<void, std::string> {
        calls.log.push_back("paste " + text + (restore ? " restore" : ""));
        if (!paste_ok) return std::unexpected("no target");
        return {};
    };
    app->copy_to_clipboard = [&calls, copy_ok](const std::string& text) -> std::expected<void, std::string> {
        calls.log.push_back("copy " + text);
        if (!copy_ok) return std::unexpected("no clipboard");
        return {};
    };
    app->can_paste_into_foreground = [elevated] { return !elevated; };
    app->set_chip_state = [&calls](std::string_view state, const std::optional<std::string>& text) {
        calls.log.push_back("chip " + std::string(state) + (text ? " " + *text : ""));
    };
    app->hide_chip = [&calls] { calls.log.push_back("hide"); };
    app->show_notice = [&calls](const app::NoticeRequest& n, const std::optional<tidy::CaretPoint>&) {
        calls.log.push_back("notice " + n.title);
    };
    return app;
}

class PipelineTest : public test::DataDirTest {
protected:
    void SetUp() override {
        test::DataDirTest::SetUp();
        reset_speech_model_for_tests();
    }
    void TearDown() override {
        reset_speech_model_for_tests();
        test::DataDirTest::TearDown();
    }
    void load_fake_model() {
        const fs::path fake = fs::path(TOVIK_TEST_MODELS) / "fake-nemo";
        fs::create_directories(speech_model_dir());
        for (const char* name : {"encoder", "decoder", "joiner"}) {
            fs::copy_file(fake / (std::string(name) + ".onnx"), speech_model_dir() / (std::string(name) + ".int8.onnx"));
        }
        fs::copy_file(fake / "tokens.txt", speech_model_dir() / "tokens.txt");
        ensure_speech_model(std::make_shared<app::App>(), {});
    }
};

TEST_F(PipelineTest, OutputTable) {
    load_fake_model();
    struct Case {
        const char* name;
        FocusEditability editability;
        bool elevated, paste_ok, copy_ok;
        std::vector<std::string> log;
        std::vector<int> sleeps;
    };
    const Case cases[] = {
        {"editable pastes with restore", FocusEditability::Editable, false, true, true,
         {"paste hello world restore", "chip pasted", "hide"}, {800}},
        {"unknown pastes without restore", FocusEditability::Unknown, false, true, true,
         {"paste hello world", "chip pasted", "hide"}, {800}},
        {"not editable copies", FocusEditability::NotEditable, false, true, true,
         {"copy hello world", "chip copied", "hide"}, {2200}},
        {"elevated app copies", FocusEditability::Editable, true, true, true,
         {"copy hello world", "chip copied", "hide"}, {2200}},
        {"failed paste falls back to copy", FocusEditability::Editable, false, false, true,
         {"paste hello world restore", "copy hello world", "chip copied", "hide"}, {2200}},
        {"nothing delivered is no success", FocusEditability::NotEditable, false, true, false,
         {"copy hello world", "chip problem Couldn't paste or copy it. It's in your history.", "hide"}, {2200}},
    };
    std::size_t history = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        auto app = recording_app(calls, c.paste_ok, c.copy_ok, c.elevated, "same");
        std::vector<std::string> events;
        app->emit = [&](std::string_view, std::string_view event, const core::Json&) { events.emplace_back(event); };
        CaptureResult capture{std::vector<float>(48640, 0.01f), "Mic", 16000};
        tidy::Focus focus;
        focus.editability = c.editability;
        finish_zib(app, capture, {"notepad", "notepad.exe", "Untitled"}, focus,
                   [&](std::chrono::milliseconds ms) { calls.sleeps.push_back(static_cast<int>(ms.count())); });
        EXPECT_EQ(calls.log, c.log);
        EXPECT_EQ(calls.sleeps, c.sleeps);
        EXPECT_EQ(events, std::vector<std::string>{"history-changed"});
        const auto zibs = tidy::load_history();
        ASSERT_EQ(zibs.size(), ++history);
        EXPECT_EQ(zibs.back().raw, "hello world");
        EXPECT_EQ(zibs.back().app, "notepad");
        EXPECT_EQ(zibs.back().bundleID, "notepad.exe");
        EXPECT_EQ(zibs.back().tidiedBy, "Basic cleanup");
        EXPECT_EQ(zibs.back().seconds, 3.0);
        EXPECT_EQ(zibs.back().mic, "Mic");
    }
}

TEST_F(PipelineTest, NothingRecognisedOrEmptyTidy) {
    Calls calls;
    auto app = recording_app(calls, true, true, false, "same");
    finish_zib(app, {std::vector<float>(1600), "Mic", 16000}, {}, {}, [](std::chrono::milliseconds) {});
    EXPECT_EQ(calls.log, std::vector<std::string>{"chip problem Didn't catch that"});
    app->hide_chip = [] {};  // the delayed hide outlives this test's records

    load_fake_model();
    Calls empty_calls;
    auto empty_app = recording_app(empty_calls, true, true, false, "");
    finish_zib(empty_app, {std::vector<float>(1600), "Mic", 16000}, {}, {}, [](std::chrono::milliseconds) {});
    EXPECT_EQ(empty_calls.log, std::vector<std::string>{"hide"});
    EXPECT_TRUE(tidy::load_history().empty());
}

TEST_F(PipelineTest, NewIndicatorCopiedShowsNoticeAtOnce) {
    load_fake_model();
    settings::modify_config([](settings::Config& c) {
        c.betaFeatures = true;
        return true;
    });
    Calls calls;
    auto app = recording_app(calls, true, true, true, "same");
    finish_zib(app, {std::vector<float>(16000), "Mic", 16000}, {}, {},
               [&](std::chrono::milliseconds ms) { calls.sleeps.push_back(static_cast<int>(ms.count())); });
    EXPECT_EQ(calls.log, (std::vector<std::string>{"copy hello world", "hide", "notice Copied · press Ctrl+V to paste"}));
    EXPECT_TRUE(calls.sleeps.empty());

    Calls pasted;
    auto paste_app = recording_app(pasted, true, true, false, "same");
    finish_zib(paste_app, {std::vector<float>(16000), "Mic", 16000}, {}, {}, [](std::chrono::milliseconds) {});
    EXPECT_EQ(pasted.log, (std::vector<std::string>{"paste hello world", "chip pasted", "hide",
                                                    "notice Inserted with basic cleanup"}));
}

}  // namespace
}  // namespace tovik::dictation
