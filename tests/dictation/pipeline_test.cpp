// The end-of-zib pipeline with recording hand-over points and the fake transducer ("hello world").
#include "dictation/pipeline.h"

#include "dictation/speech_model.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "history/history.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;
using output::FocusEditability;

struct Calls {
    std::vector<std::string> log;
    std::vector<int> sleeps;
    std::vector<std::string> events;
};

// Records what the pipeline asks for; tidy-up gives the text back unchanged ("same") or `tidied`.
class RecordingPipeline final : public PipelineNeeds {
public:
    RecordingPipeline(bool paste_ok, bool copy_ok, bool elevated, std::string tidied)
        : paste_ok_(paste_ok), copy_ok_(copy_ok), elevated_(elevated), tidied_(std::move(tidied)) {}

    Calls calls;
    // Set once the test has read its records: later calls (a delayed hide) are dropped.
    std::atomic<bool> done{false};

    void emit(std::string_view, std::string_view event, const core::Json&) override {
        if (!done) calls.events.emplace_back(event);
    }
    void show_main_window() override { note("show"); }
    void place_chip(const std::optional<output::CaretPoint>&, ChipState state,
                    const std::optional<std::string>&) override {
        note("place " + std::string(chip_state_name(state)));
    }
    void set_chip_state(ChipState state, const std::optional<std::string>& text) override {
        note("chip " + std::string(chip_state_name(state)) + (text ? " " + *text : ""));
    }
    void hide_chip() override { note("hide"); }
    void show_zib_notice(ZibNotice notice, const std::optional<output::CaretPoint>&) override {
        note("notice " + notice.title);
    }
    tidy::Style choose_style(std::string_view, std::string_view, const settings::Config&) override {
        return tidy::Style{"General", ""};
    }
    tidy::TidyResult tidy_transcript(const std::string& text, const settings::Config&, const std::string&,
                                     const tidy::Style&) override {
        return tidy::TidyResult{tidied_ == "same" ? text : tidied_, std::nullopt};
    }
    std::expected<void, std::string> copy_to_clipboard(const std::string& text) override {
        note("copy " + text);
        if (!copy_ok_) return std::unexpected(std::string("no clipboard"));
        return {};
    }
    std::expected<void, std::string> paste_text(const std::string& text, bool restore) override {
        note("paste " + text + (restore ? " restore" : ""));
        if (!paste_ok_) return std::unexpected(std::string("no target"));
        return {};
    }
    bool can_paste_into_foreground() override { return !elevated_; }
    void zib_kept(const history::Zib&) override {
        if (!done) calls.events.emplace_back("zib-kept");
    }

    PipelineSleep sleep() {
        return [this](std::chrono::milliseconds ms) { calls.sleeps.push_back(static_cast<int>(ms.count())); };
    }

private:
    void note(std::string line) {
        if (!done) calls.log.push_back(std::move(line));
    }
    bool paste_ok_, copy_ok_, elevated_;
    std::string tidied_;
};

std::shared_ptr<RecordingPipeline> recording(bool paste_ok, bool copy_ok, bool elevated, std::string tidied) {
    return std::make_shared<RecordingPipeline>(paste_ok, copy_ok, elevated, std::move(tidied));
}

class PipelineTest : public test::DataDirTest {
protected:
    void load_fake_model() {
        const fs::path fake = fs::path(TOVIK_TEST_MODELS) / "fake-nemo";
        fs::create_directories(speech_model_dir());
        for (const char* name : {"encoder", "decoder", "joiner"}) {
            fs::copy_file(fake / (std::string(name) + ".onnx"),
                          speech_model_dir() / (std::string(name) + ".int8.onnx"));
        }
        fs::copy_file(fake / "tokens.txt", speech_model_dir() / "tokens.txt");
        ensure_speech_model({});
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
        {"editable pastes with restore",
         FocusEditability::Editable,
         false,
         true,
         true,
         {"paste hello world restore", "chip pasted", "hide"},
         {800}},
        {"unknown pastes without restore",
         FocusEditability::Unknown,
         false,
         true,
         true,
         {"paste hello world", "chip pasted", "hide"},
         {800}},
        {"not editable copies",
         FocusEditability::NotEditable,
         false,
         true,
         true,
         {"copy hello world", "chip copied", "hide"},
         {2200}},
        {"elevated app copies",
         FocusEditability::Editable,
         true,
         true,
         true,
         {"copy hello world", "chip copied", "hide"},
         {2200}},
        {"failed paste falls back to copy",
         FocusEditability::Editable,
         false,
         false,
         true,
         {"paste hello world restore", "copy hello world", "chip copied", "hide"},
         {2200}},
        {"nothing delivered is no success",
         FocusEditability::NotEditable,
         false,
         true,
         false,
         {"copy hello world", "chip problem Couldn't paste or copy it. It's in your history.", "hide"},
         {2200}},
    };
    std::size_t history = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = recording(c.paste_ok, c.copy_ok, c.elevated, "same");
        const Calls& calls = app->calls;
        CaptureResult capture{std::vector<float>(48640, 0.01f), "Mic", 16000};
        output::Focus focus;
        focus.editability = c.editability;
        finish_zib(app, capture, {"notepad", "notepad.exe", "Untitled"}, focus, app->sleep());
        EXPECT_EQ(calls.log, c.log);
        EXPECT_EQ(calls.sleeps, c.sleeps);
        EXPECT_EQ(calls.events, (std::vector<std::string>{"history-changed", "zib-kept"}));
        const auto zibs = history::load_history();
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
    auto app = recording(true, true, false, "same");
    finish_zib(app, {std::vector<float>(1600), "Mic", 16000}, {}, {}, [](std::chrono::milliseconds) {});
    EXPECT_EQ(app->calls.log, std::vector<std::string>{"chip problem Didn't catch that"});
    app->done = true;  // the delayed hide outlives this test's records

    load_fake_model();
    auto empty_app = recording(true, true, false, "");
    finish_zib(empty_app, {std::vector<float>(1600), "Mic", 16000}, {}, {}, [](std::chrono::milliseconds) {});
    EXPECT_EQ(empty_app->calls.log, std::vector<std::string>{"hide"});
    EXPECT_TRUE(history::load_history().empty());
}

TEST_F(PipelineTest, NewIndicatorCopiedShowsNoticeAtOnce) {
    load_fake_model();
    settings::modify_config([](settings::Config& c) {
        c.betaFeatures = true;
        return true;
    });
    auto app = recording(true, true, true, "same");
    finish_zib(app, {std::vector<float>(16000), "Mic", 16000}, {}, {}, app->sleep());
    EXPECT_EQ(app->calls.log,
              (std::vector<std::string>{"copy hello world", "hide", "notice Copied · press Ctrl+V to paste"}));
    EXPECT_TRUE(app->calls.sleeps.empty());

    auto paste_app = recording(true, true, false, "same");
    finish_zib(paste_app, {std::vector<float>(16000), "Mic", 16000}, {}, {}, [](std::chrono::milliseconds) {});
    EXPECT_EQ(paste_app->calls.log, (std::vector<std::string>{"paste hello world", "chip pasted", "hide",
                                                              "notice Inserted with basic cleanup"}));
}

}  // namespace
}  // namespace tovik::dictation
