// The end-of-zib pipeline with recording hand-over points and the fake transducer ("hello world").
#include "dictation/pipeline.h"

#include "dictation/speech_model.h"
#include "settings/store.h"
#include "support/chat_stub.h"
#include "support/test_support.h"
#include "history/history.h"
#include "tidy/local_model_state.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;
using output::FocusEditability;

// Three separate lists, so order is checked within each but not between them: the log doesn't show
// whether a sleep came before or after a chip.
struct Calls {
    std::vector<std::string> log;
    std::vector<int> sleeps;
    std::vector<std::string> events;
};

// Records what the pipeline asks of the program, in order with what it does to the (fake) clipboard:
// before each call it notes the clipboard's calls made since the last one (or since it was made) as
// "clipboard <call>".
class RecordingPipeline final : public PipelineNeeds, public surface::Indicator, public surface::NoticeSlot {
public:
    // clipboard_ has to stay declared before clipboard_seen_. Members are set up in that order,
    // and the count is read through the pointer that was just moved in. Calls made before this
    // point are skipped.
    explicit RecordingPipeline(std::shared_ptr<platform::fake::FakeClipboard> clipboard)
        : clipboard_(std::move(clipboard)), clipboard_seen_(clipboard_->calls().size()) {}

    Calls calls;
    // Set once the test has read its records: later calls (a delayed hide) are dropped.
    std::atomic<bool> done{false};

    // Keeps just the event's name. Events go past note(), so they don't pull the clipboard's calls
    // into the log.
    void emit(std::string_view, std::string_view event, const core::Json&) override {
        if (!done) calls.events.emplace_back(event);
    }
    void show_main_window() override { note("show"); }
    void place_chip(const std::optional<output::CaretPoint>&, surface::ChipState state,
                    const std::optional<std::string>&) override {
        note("place " + std::string(surface::chip_state_name(state)));
    }
    void set_chip_state(surface::ChipState state, const std::optional<std::string>& text) override {
        note("chip " + std::string(surface::chip_state_name(state)) + (text ? " " + *text : ""));
    }
    void hide_chip() override { note("hide"); }
    void chip_level(float) override { note("level"); }
    void show_notice(surface::NoticeRequest notice, const std::optional<output::CaretPoint>&) override {
        note("notice " + notice.title);
    }
    void hide_notice() override { note("hide notice"); }
    void notice_key(std::uint32_t code) override { note("notice key " + std::to_string(code)); }
    void zib_kept(const history::Zib&) override {
        if (!done) calls.events.emplace_back("zib-kept");
    }

    // Notes the length and returns at once, so 2200 ms cost the test no time. The function holds a
    // plain pointer to this object and must not outlive it.
    PipelineSleep sleep() {
        return [this](std::chrono::milliseconds ms) { calls.sleeps.push_back(static_cast<int>(ms.count())); };
    }

private:
    // Clipboard calls enter the log at the next call to the indicator or notice, not when they
    // happen. Those made after the last such call don't show up, so a test that expects none has
    // to ask the clipboard itself.
    void note(std::string line) {
        if (done) return;
        const std::vector<std::string> clipboard = clipboard_->calls();
        // Starts at the first call not noted yet. With 1 seen and 3 made, it adds those at index 1
        // and 2, and the count then moves to 3.
        for (std::size_t i = clipboard_seen_; i < clipboard.size(); ++i)
            calls.log.push_back("clipboard " + clipboard[i]);
        clipboard_seen_ = clipboard.size();
        calls.log.push_back(std::move(line));
    }
    std::shared_ptr<platform::fake::FakeClipboard> clipboard_;
    std::size_t clipboard_seen_;
};

// Ctrl+V as the fake input records it.
const std::string kCtrlV = "17:down 86:down 86:up 17:up";

class PipelineTest : public test::DataDirTest {
protected:
    // Puts the small test model where the program looks for its speech model, under the .int8.onnx
    // names used there. copy_file fails when the target exists, so a test can call this once.
    // Loading comes last, when the four files are in place.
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

// The text goes out through the fake platform; tidy-up is the rule-based one ("hello world" becomes
// "Hello world").
TEST_F(PipelineTest, OutputTable) {
    load_fake_model();
    settings::modify_config([](settings::Config& c) {
        c.useLLM = false;
        return true;
    });
    // paste_ok and copy_ok make the fake input or clipboard fail. log, keys and sleeps are what
    // the run must leave behind.
    struct Case {
        const char* name;
        FocusEditability editability;
        bool elevated, paste_ok, copy_ok;
        std::vector<std::string> log;
        std::vector<std::string> keys;
        std::vector<int> sleeps;
    };
    // The focus and the rights of the window in front choose the way out. An editable field gets a
    // paste, and "clipboard read" shows that the old content was fetched first; an unknown field
    // gets the paste without that read. A field that isn't editable, or an elevated app, gets a
    // copy and no keys. A failed paste goes through both: read, set, Ctrl+V, then set-rendered as
    // the copy. A pasted chip stays 800 ms, a copied or problem chip 2200 ms, which leaves time to
    // read it.
    const Case cases[] = {
        {"editable pastes with restore",
         FocusEditability::Editable,
         false,
         true,
         true,
         {"clipboard read", "clipboard set Hello world", "chip pasted", "hide"},
         {kCtrlV},
         {800}},
        {"unknown pastes without restore",
         FocusEditability::Unknown,
         false,
         true,
         true,
         {"clipboard set Hello world", "chip pasted", "hide"},
         {kCtrlV},
         {800}},
        {"not editable copies",
         FocusEditability::NotEditable,
         false,
         true,
         true,
         {"clipboard set-rendered Hello world", "chip copied", "hide"},
         {},
         {2200}},
        {"elevated app copies",
         FocusEditability::Editable,
         true,
         true,
         true,
         {"clipboard set-rendered Hello world", "chip copied", "hide"},
         {},
         {2200}},
        {"failed paste falls back to copy",
         FocusEditability::Editable,
         false,
         false,
         true,
         {"clipboard read", "clipboard set Hello world", "clipboard set-rendered Hello world", "chip copied", "hide"},
         {kCtrlV},
         {2200}},
        {"nothing delivered is no success",
         FocusEditability::NotEditable,
         false,
         true,
         false,
         {"clipboard set-rendered Hello world", "chip problem Couldn't paste or copy it. It's in your history.",
          "hide"},
         {},
         {2200}},
    };
    // The cases share one data directory, so the history grows by one with each and isn't empty
    // again.
    std::size_t history = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clipboard and input for each case; the window in front runs as administrator when asked.
        fakes_.clipboard = std::make_shared<platform::fake::FakeClipboard>();
        fakes_.input = std::make_shared<platform::fake::FakeInput>();
        // The pid links the window in front to its entry in the elevation table, so both have to
        // use the same number.
        fakes_.foreground->front.pid = 4242;
        fakes_.foreground->elevation[4242] = c.elevated ? platform::Elevation::Yes : platform::Elevation::No;
        if (!c.paste_ok) fakes_.input->fail_with = "no target";
        if (!c.copy_ok) fakes_.clipboard->fail_set = "no clipboard";
        // Has to follow the new clipboard and input above; until then the program would still work
        // with the fakes of the case before.
        fakes_.install();

        // Made after the clipboard was replaced, so it follows the one this case uses.
        auto app = std::make_shared<RecordingPipeline>(fakes_.clipboard);
        const Calls& calls = app->calls;
        // 48640 samples at 16000 per second are 3.04 s. The history is expected to hold 3.0, so
        // the length is kept less exactly than the samples give it.
        CaptureResult capture{std::vector<float>(48640, 0.01f), "Mic", 16000};
        output::Focus focus;
        focus.editability = c.editability;
        // One object plays the app, the indicator and the notice slot, which brings their calls
        // into one log in order.
        finish_zib(app, {app, app}, capture, {"notepad", "notepad.exe", "Untitled"}, focus, app->sleep());
        EXPECT_EQ(calls.log, c.log);
        EXPECT_EQ(fakes_.input->batches, c.keys);
        EXPECT_EQ(calls.sleeps, c.sleeps);
        // The same two events in each case, even when nothing could be delivered: the zib is kept
        // in the history either way, as the text on the problem chip says.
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
    auto app = std::make_shared<RecordingPipeline>(fakes_.clipboard);
    // No model is loaded yet, so nothing is recognised. This half has to come first: the same
    // silent samples give "hello world" once the fake model is loaded below.
    finish_zib(app, {app, app}, {std::vector<float>(1600), "Mic", 16000}, {}, {}, [](std::chrono::milliseconds) {});
    EXPECT_EQ(app->calls.log, std::vector<std::string>{"chip problem Didn't catch that"});
    app->done = true;  // the delayed hide outlives this test's records

    // The user's corrections turn everything heard into nothing: the tidy-up gives an empty text.
    load_fake_model();
    settings::modify_config([](settings::Config& c) {
        c.useLLM = false;
        c.corrections = {{"hello world", ""}};
        return true;
    });
    auto empty_app = std::make_shared<RecordingPipeline>(fakes_.clipboard);
    finish_zib(empty_app, {empty_app, empty_app}, {std::vector<float>(1600), "Mic", 16000}, {}, {},
               [](std::chrono::milliseconds) {});
    // Ends without a chip text: the words were heard, but the user's own corrections removed them,
    // so there is no problem to report.
    EXPECT_EQ(empty_app->calls.log, std::vector<std::string>{"hide"});
    // Covers both runs, as neither may keep a zib.
    EXPECT_TRUE(history::load_history().empty());
    EXPECT_TRUE(fakes_.clipboard->calls().empty());
    EXPECT_TRUE(fakes_.input->batches.empty());
}

// The chat service answers with an error, so the text is the rule-based one, without a model's label.
TEST_F(PipelineTest, NewIndicatorCopiedShowsNoticeAtOnce) {
    load_fake_model();
    // The answer is an error for each request, so the tidy-up by the service fails and the basic
    // one takes over.
    test::ChatStub chat([](const core::Json&) { return test::ChatStub::Answer{500, ""}; });
    settings::modify_config([&](settings::Config& c) {
        c.betaFeatures = true;
        c.velmoURL = chat.url();
        return true;
    });
    fakes_.foreground->front.pid = 4242;
    // An elevated window can't be pasted into, so this run takes the copy path.
    fakes_.foreground->elevation[4242] = platform::Elevation::Yes;
    auto app = std::make_shared<RecordingPipeline>(fakes_.clipboard);
    finish_zib(app, {app, app}, {std::vector<float>(16000), "Mic", 16000}, {}, {}, app->sleep());
    // The beta path hides the chip and shows the notice at once. No sleep may come in between,
    // which the next check confirms.
    EXPECT_EQ(app->calls.log, (std::vector<std::string>{"clipboard set-rendered Hello world", "hide",
                                                        "notice Copied · press Ctrl+V to paste"}));
    EXPECT_TRUE(app->calls.sleeps.empty());
    EXPECT_TRUE(fakes_.input->batches.empty());

    // With normal rights the same settings lead to a paste. The default focus gives no "clipboard
    // read", so the old clipboard content isn't fetched. The notice says that basic cleanup was
    // used, as the service failed.
    fakes_.foreground->elevation[4242] = platform::Elevation::No;
    auto paste_app = std::make_shared<RecordingPipeline>(fakes_.clipboard);
    finish_zib(paste_app, {paste_app, paste_app}, {std::vector<float>(16000), "Mic", 16000}, {}, {},
               [](std::chrono::milliseconds) {});
    EXPECT_EQ(paste_app->calls.log, (std::vector<std::string>{"clipboard set Hello world", "chip pasted", "hide",
                                                              "notice Inserted with basic cleanup"}));
    EXPECT_EQ(fakes_.input->batches, std::vector<std::string>{kCtrlV});
    // Proves that the service was really asked. Without this, the basic text could also come from
    // a tidy-up that skipped it.
    EXPECT_FALSE(chat.bodies().empty());
    // This flag belongs to the whole program, so it is put back for the tests that run later in
    // the same process.
    tidy::cleanup_not_answering = false;
}

// The log keeps one line per message whatever the program in front calls itself (its name comes from
// /proc/PID/exe, which any local program chooses) and whatever the microphone is named; a failed copy
// is logged once.
TEST_F(PipelineTest, HostileNamesNeverForgeALogLine) {
    load_fake_model();
    settings::modify_config([](settings::Config& c) {
        c.useLLM = false;
        return true;
    });
    // Holds a line break followed by text shaped like a log line, terminal control sequences, a
    // carriage return, and the two Unicode line separators U+0085 and U+2028.
    const std::string hostile = "evil\n2026-01-01 00:00:00 zib: forged\x1b]0;t\x07\x1b[2J\r\u0085\u2028end";
    // With both the paste and the copy failing, the messages about those failures end up in the
    // checked log as well.
    fakes_.input->fail_with = "no target";
    fakes_.clipboard->fail_set = "no clipboard";
    fakes_.install();
    auto app = std::make_shared<RecordingPipeline>(fakes_.clipboard);
    // Set from the start, as this test reads the log file and not the recorded calls.
    app->done = true;
    output::Focus focus;
    focus.editability = FocusEditability::Editable;
    // The name goes in as the microphone and as all three texts about the window, so it reaches
    // the log whichever of them is written.
    finish_zib(app, {app, app}, {std::vector<float>(16000, 0.01f), hostile, 16000}, {hostile, hostile, hostile}, focus,
               [](std::chrono::milliseconds) {});
    const std::string log = read(data() / "tovik.log");
    // Makes sure there is a zib line to check. With an empty log the loop below would run zero
    // times and pass.
    ASSERT_NE(log.find("zib: "), std::string::npos) << log;
    EXPECT_EQ(log.find("forged\n"), std::string::npos) << log;
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        // The last line needs its line break too. Without this stop, a missing one would make end
        // the largest value, end + 1 would be 0 and the loop would start over.
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("20")) << line;
        for (const char ch : line) {
            // char may be signed. Without the cast, a UTF-8 byte such as 0xC2 would be negative
            // and count as a control character.
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << line;
        }
        // In UTF-8 these two separators consist of bytes above 0x7F, so the byte check lets them
        // through and they need a search of their own.
        EXPECT_EQ(line.find("\u0085"), std::string::npos) << line;
        EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
        start = end + 1;
    }
    // Each search starts one past the last hit, so the same hit isn't counted twice.
    std::size_t copies = 0;
    for (std::size_t at = log.find("copy: no clipboard"); at != std::string::npos;
         at = log.find("copy: no clipboard", at + 1))
        ++copies;
    EXPECT_EQ(copies, 1u) << log;
}

}  // namespace
}  // namespace tovik::dictation
