/*
 * Drives the dictation engine from key events to the pipeline, with a fake microphone and a clock
 * that moves only when a test moves it. The first tests check the pure decisions: whether a start
 * is accepted, whether a recording is good enough, and which text a problem gets. The EngineTest
 * cases then send key words through handle, let time pass with advance and tick, and compare the
 * ordered lines that the recording application noted, where take also empties the list. The
 * pipeline runs on its own thread, so a test waits for it before reading its results. The last
 * tests run the whole loop on a channel and check that it sleeps when idle and ends when the last
 * sender is gone.
 */
#include "dictation/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dictation/recording_app.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "platform/words.h"

namespace tovik::dictation {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The samples are all zero whatever the peak says. The verdict goes by the peak field, so both can
// be set independently.
CaptureResult capture(std::size_t samples, std::uint32_t rate, float peak, bool lost = false) {
    CaptureResult c;
    c.samples.assign(samples, 0.0f);
    c.rate = rate;
    c.peak = peak;
    c.lost = lost;
    return c;
}

// Both limits are inclusive: 4800 samples at 16 kHz are exactly 0.3 s and pass, 4784 are 0.299 s
// and don't. Length is samples over rate, so 14400 at 48 kHz pass as well. Rate 0 counts as too
// short, and length is judged before loudness.
TEST(EngineGates, FinishVerdicts) {
    struct Case {
        const char* name;
        bool listening;
        CaptureResult capture;
        FinishVerdict verdict;
    };
    const Case cases[] = {
        {"exactly 0.3 s and a peak of 0.0015", true, capture(4800, 16000, 0.0015f), FinishVerdict::Good},
        {"0.299 s", true, capture(4784, 16000, 0.5f), FinishVerdict::TooShort},
        {"peak 0.00149", true, capture(16000, 16000, 0.00149f), FinishVerdict::Silent},
        {"listening never shown", false, capture(48000, 16000, 0.5f), FinishVerdict::TooShort},
        {"rate 0", true, capture(48000, 0, 0.5f), FinishVerdict::TooShort},
        {"48 kHz, 0.3 s", true, capture(14400, 48000, 0.2f), FinishVerdict::Good},
        {"too short wins over silent", true, capture(100, 16000, 0.0f), FinishVerdict::TooShort},
    };
    for (const auto& c : cases) EXPECT_EQ(finish_verdict(c.listening, c.capture), c.verdict) << c.name;
}

// A running recording or pipeline is checked before the model, so a busy engine with a missing
// model stays quiet and shows no model problem.
TEST(EngineGates, StartGates) {
    using Kind = SpeechModelStatus::Kind;
    struct Case {
        bool active, busy;
        SpeechModelStatus model;
        StartGate gate;
    };
    const Case cases[] = {
        {false, false, {Kind::Ready}, StartGate::Capture},
        {true, false, {Kind::Ready}, StartGate::Ignore},
        {false, true, {Kind::Ready}, StartGate::Ignore},
        {false, true, {Kind::Missing}, StartGate::Ignore},
        {false, false, {Kind::Missing}, StartGate::ModelNotReady},
        {false, false, {Kind::Loading}, StartGate::ModelNotReady},
    };
    for (const auto& c : cases) EXPECT_EQ(start_gate(c.active, c.busy, c.model), c.gate);
}

// No text means the model is ready. The fraction is shown as a percentage, 0.42 as 42%, and the
// detail of a failure ("bad") is not shown.
TEST(EngineGates, ModelNotReadyTexts) {
    using Kind = SpeechModelStatus::Kind;
    struct Case {
        SpeechModelStatus status;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{Kind::Missing}, "Get the speech model first"},
        {{Kind::Downloading, 0.42}, "Getting ready · 42%"},
        {{Kind::Downloading, 0.0}, "Getting ready · 0%"},
        {{Kind::Downloading, 1.0}, "Getting ready · 100%"},
        {{Kind::Loading}, "Warming up…"},
        {{Kind::Ready}, std::nullopt},
        {{Kind::Failed, 0, "bad"}, "Speech model problem"},
    };
    for (const auto& c : cases) EXPECT_EQ(model_not_ready_text(c.status), c.text);
}

// A lost device wins over blocked access, and Silent is left for when neither holds.
TEST(EngineGates, SilenceKinds) {
    EXPECT_EQ(silence_kind(true, true), MicProblem::Lost);
    EXPECT_EQ(silence_kind(true, false), MicProblem::Lost);
    EXPECT_EQ(silence_kind(false, true), MicProblem::Blocked);
    EXPECT_EQ(silence_kind(false, false), MicProblem::Silent);
}

// The engine with the fake microphone, a fixed clock and a recording application handle.
class EngineTest : public test::DataDirTest {
protected:
    // The flags, the model status and the hotkey are globals that outlive a test, so each is set
    // again here. The engine is built last, when the clock and the fakes it may read are in place.
    void SetUp() override {
        DataDirTest::SetUp();
        core::set_mono_clock_for_tests([this] { return now_.load(); });
        set_speech_model_status({SpeechModelStatus::Kind::Ready});
        pipeline_busy = false;
        recording_flag = false;
        hotkey_vk = platform::kKeyRightAlt;
        fakes_.audio->devices = std::vector<std::string>{"Built-in"};
        fakes_.audio->default_device = "Built-in";
        // Notepad in front, its text box focused with the caret in it.
        fakes_.foreground->front = {.pid = 42,
                                    .exe_path = "/opt/notepad/notepad.exe",
                                    .title = "Untitled",
                                    .kind = platform::WindowKind::Normal};
        // A focused edit box with a known caret is what makes the chip lines below say "place_chip
        // caret".
        platform::FocusedControl box;
        box.kind = platform::ControlKind::Edit;
        box.has_text = true;
        box.caret_char = platform::ScreenRect{10, 20, 8, 16};
        fakes_.focus->control = box;
        rec_.app->watch_keys(fakes_.input);
        engine_.emplace(rec_.app, rec_.surface(), start_mic_thread(), rec_.pipeline_run());
    }
    void TearDown() override {
        // The engine goes first, then any pipeline run still under way is waited for. Only then is
        // the clock removed, as its function reads a member of this fixture.
        engine_.reset();
        wait_pipeline();
        core::set_mono_clock_for_tests(nullptr);
        set_speech_model_status({});
        DataDirTest::TearDown();
    }

    void advance(std::chrono::milliseconds d) { now_ = now_.load() + d; }
    // The low byte of the word is the kind of event: 0 start, 1 finish, 2 cancel, 3 a key for the
    // notice. Adding 256 sets a flag that depends on the kind: 256 is a hands-free start and 258 a
    // quiet cancel. Hold recordings here end with 257.
    bool handle(std::uint64_t word) { return engine_->handle(KeyEvent::from_word(word)); }
    // The fake microphone delivers this one block when it is opened, so call it before the start
    // event. All samples are equal, so the peak and the chip level are the amplitude itself.
    void speech(float amplitude, std::size_t samples) {
        fakes_.audio->script_on_open = {std::vector<float>(samples, amplitude)};
    }
    // Polls for about one second at most and then returns without a failure; the checks after it
    // have to notice a pipeline that hangs.
    void wait_pipeline() {
        for (int i = 0; i < 500 && pipeline_busy.load(); ++i) std::this_thread::sleep_for(2ms);
    }
    std::string log() { return read(data() / "tovik.log"); }

    // Atomic because the clock function can be called from threads other than the one that
    // advances it.
    std::atomic<core::MonoTime> now_{core::MonoTime{} + 1000s};
    test::RecordingApp rec_;
    std::optional<Engine> engine_;
};

TEST_F(EngineTest, HoldZibGoesToThePipeline) {
    // The length gate counts samples, not clock time: these 8000 are enough although the clock
    // moves only 250 ms before the release.
    speech(0.1f, 8000);
    EXPECT_TRUE(handle(0));
    EXPECT_TRUE(recording_flag.load());
    engine_->tick();
    EXPECT_THAT(rec_.take(), ElementsAre("zib_starting", "hide_notice", "warm_tidy_up notepad.exe"));
    EXPECT_EQ(zib_phase(), ZibPhase::Talking);
    // One millisecond short of the hold time: nothing may be shown or sent yet.
    advance(249ms);
    engine_->tick();
    EXPECT_TRUE(rec_.take().empty());
    advance(1ms);
    engine_->tick();
    // At 250 ms the hold counts as real: the marker key is sent, the chip appears and the key test
    // is reported. The level is the float 0.1 widened to a double, hence the long number.
    EXPECT_THAT(rec_.take(), ElementsAre("keys 232:down 232:up", "place_chip caret listening",
                                         "emit main key-test \"held\"", "emit chip chip-level 0.10000000149011612"));
    // The release hands the recording to the pipeline thread, so its lines are complete only after
    // the wait.
    EXPECT_FALSE(handle(257));
    wait_pipeline();
    EXPECT_FALSE(recording_flag.load());
    EXPECT_THAT(rec_.take(),
                ElementsAre("emit main mic-problem null", "set_chip_state tidying", "run_pipeline notepad.exe"));
    EXPECT_EQ(zib_phase(), ZibPhase::Idle);
    EXPECT_THAT(rec_.app->phases(), ElementsAre(ZibPhase::Talking, ZibPhase::Tidying, ZibPhase::Idle));
    auto captures = rec_.captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].samples.size(), 8000u);
    EXPECT_EQ(captures[0].mic, "Built-in");
    EXPECT_FLOAT_EQ(captures[0].peak, 0.1f);
    EXPECT_THAT(log(), HasSubstr("focus: Editable, edit box ("));
    EXPECT_THAT(log(), HasSubstr("mic: using Built-in"));
}

// Accepted zibs run one after another on the one "pipeline" thread the engine keeps.
TEST_F(EngineTest, ZibsShareOnePipelineThread) {
    for (int zib = 0; zib < 2; ++zib) {
        speech(0.1f, 8000);
        ASSERT_TRUE(handle(0));
        advance(250ms);
        engine_->tick();
        EXPECT_FALSE(handle(257));
        // Without this wait the next start could meet a busy pipeline and be ignored.
        wait_pipeline();
    }
    EXPECT_THAT(rec_.app->pipeline_turns(), ElementsAre(1, 2));
}

// There is plenty of sound, but at 200 ms the chip has not shown listening yet, so the release
// counts as too short and just hides it.
TEST_F(EngineTest, ReleaseBeforeListeningIsTooShort) {
    speech(0.1f, 16000);
    handle(0);
    advance(200ms);
    engine_->tick();
    rec_.take();
    handle(257);
    EXPECT_THAT(rec_.take(), ElementsAre("hide_chip"));
    EXPECT_TRUE(rec_.captures().empty());
}

// Each case has enough samples and passes the 250 ms mark, so the silence alone decides. Only
// blocked access also tells the main window and brings it up.
TEST_F(EngineTest, SilentLostAndBlockedRecordings) {
    struct Case {
        const char* name;
        bool lost, blocked;
        std::vector<std::string> lines;
        const char* log_line;
    };
    const Case cases[] = {
        {"silent", false, false, {"set_chip_state problem Can't hear you"}, "zib: no sound from Built-in (Silent)"},
        {"lost", true, false, {"set_chip_state problem Lost the mic"}, "zib: no sound from Built-in (Lost)"},
        {"lost wins over blocked", true, true, {"set_chip_state problem Lost the mic"}, "(Lost)"},
        {"blocked",
         false,
         true,
         {"set_chip_state problem " + std::string(platform::platform_words().mic_blocked),
          "emit main mic-problem \"blocked\"", "show_main_window"},
         "(Blocked)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        speech(0.0f, 16000);
        fakes_.audio->blocked = c.blocked;
        handle(0);
        // The stream opens on the start event, so it can only be made to fail after that.
        if (c.lost)
            fakes_.audio->fail_stream({platform::AudioError::Kind::DeviceGone, std::string(platform::kDeviceGoneText)});
        advance(300ms);
        engine_->tick();
        // Drops the lines of the start, so that the comparison below sees only what the release
        // causes.
        rec_.take();
        handle(257);
        EXPECT_EQ(rec_.take(), c.lines);
        EXPECT_THAT(log(), HasSubstr(c.log_line));
        EXPECT_TRUE(rec_.captures().empty());
    }
}

// The start is announced before the gate is asked, so "zib_starting" appears even though no
// microphone is opened. The finish and cancel that follow have no recording to act on.
TEST_F(EngineTest, StartIgnoredWhilePipelineRuns) {
    pipeline_busy = true;
    EXPECT_FALSE(handle(0));
    EXPECT_FALSE(handle(257));
    EXPECT_FALSE(handle(258));
    EXPECT_THAT(rec_.take(), ElementsAre("zib_starting"));
    EXPECT_FALSE(recording_flag.load());
    EXPECT_EQ(fakes_.audio->opened().size(), 0u);
    // Set by hand, so no pipeline will ever clear it, and TearDown would wait its full second.
    pipeline_busy = false;
}

TEST_F(EngineTest, StartIgnoredWhileRecording) {
    handle(0);
    rec_.take();
    // The second start must leave the first recording alone: still one opened stream, and no new
    // chip.
    EXPECT_FALSE(handle(256));
    EXPECT_THAT(rec_.take(), ElementsAre("zib_starting"));
    EXPECT_EQ(fakes_.audio->opened().size(), 1u);
}

// The key test tells the main window that the hotkey works, which doesn't depend on the model. So
// it still comes after 250 ms of holding, though nothing is recorded and no marker key is sent.
TEST_F(EngineTest, ModelNotReadyShowsItsTextAndStillSendsTheKeyTest) {
    set_speech_model_status({SpeechModelStatus::Kind::Downloading, 0.42});
    EXPECT_FALSE(handle(0));
    EXPECT_THAT(rec_.take(), ElementsAre("zib_starting", "hide_notice", "place_chip caret problem Getting ready · 42%",
                                         "show_main_window"));
    advance(249ms);
    engine_->tick();
    EXPECT_TRUE(rec_.take().empty());
    advance(1ms);
    engine_->tick();
    EXPECT_THAT(rec_.take(), ElementsAre("emit main key-test \"held\""));

    // A release before 250 ms cancels the pending key test.
    handle(0);
    advance(100ms);
    handle(258);
    // 300 ms after the press, so the key test would be out by now if the cancel had left it
    // pending.
    advance(200ms);
    engine_->tick();
    EXPECT_THAT(rec_.take(), Not(Contains("emit main key-test \"held\"")));
    EXPECT_FALSE(recording_flag.load());
}

// There is no hold to confirm, so the first tick shows listening without any time passing, and
// neither a marker key nor a key test is sent.
TEST_F(EngineTest, HandsFreeShowsListeningAtOnceAndMarksUsedHandsFree) {
    speech(0.2f, 16000);
    EXPECT_TRUE(handle(256));
    EXPECT_TRUE(hands_free_flag.load());
    engine_->tick();
    EXPECT_THAT(rec_.take(), ElementsAre("zib_starting", "hide_notice", "warm_tidy_up notepad.exe",
                                         "place_chip caret listening", "emit chip chip-level 0.20000000298023224"));
    advance(1s);
    engine_->tick();
    EXPECT_THAT(rec_.take(), ElementsAre("emit chip chip-level 0.20000000298023224"));
    // The setting checked below is stored for a finished recording; the next test shows that a
    // cancelled one leaves it off.
    handle(1);
    wait_pipeline();
    EXPECT_EQ(rec_.captures().size(), 1u);
    EXPECT_TRUE(settings::current_config().usedHandsFree);
}

TEST_F(EngineTest, CancelledHandsFreeZibDoesNotMarkUsedHandsFree) {
    speech(0.2f, 16000);
    handle(256);
    rec_.take();
    // The plain cancel says so on the chip, while the quiet one, 258, only hides it.
    handle(2);
    EXPECT_THAT(rec_.take(), ElementsAre("set_chip_state cancelled"));
    EXPECT_FALSE(settings::current_config().usedHandsFree);
    EXPECT_FALSE(recording_flag.load());
}

TEST_F(EngineTest, QuietCancelHides) {
    handle(0);
    rec_.take();
    handle(258);
    EXPECT_THAT(rec_.take(), ElementsAre("hide_chip"));
}

// The marker key belongs to Right Alt. With Right Ctrl neither the application's lines nor the
// fake input may show one.
TEST_F(EngineTest, RightCtrlInjectsNoMarker) {
    hotkey_vk = platform::kKeyRightCtrl;
    handle(0);
    advance(300ms);
    engine_->tick();
    EXPECT_THAT(rec_.take(), Not(Contains("keys 232:down 232:up")));
    EXPECT_TRUE(fakes_.input->batches.empty());
    hotkey_vk = platform::kKeyRightAlt;
}

// The model gate has passed, so the tidy-up is already being warmed when opening the microphone
// fails. The recording flag must be off again afterwards, or later starts could be taken for
// repeats.
TEST_F(EngineTest, CaptureFailureShowsTheProblem) {
    fakes_.audio->devices = std::vector<std::string>{};
    fakes_.audio->default_device.reset();
    EXPECT_FALSE(handle(0));
    EXPECT_FALSE(recording_flag.load());
    EXPECT_THAT(rec_.take(), ElementsAre("zib_starting", "hide_notice", "warm_tidy_up notepad.exe",
                                         "place_chip caret problem No mic found", "emit main mic-problem \"noMic\"",
                                         "show_main_window"));
    EXPECT_THAT(log(), HasSubstr("mic: NoMic: No microphone found"));
}

TEST_F(EngineTest, NoticeKeysGoToTheNotice) {
    // The key code sits in the upper 32 bits and the kind in the low byte. The ull matters, as a
    // plain int can't be shifted that far.
    EXPECT_TRUE(handle((101ull << 32) + 3));
    EXPECT_THAT(rec_.take(), ElementsAre("notice_key 101"));
}

// Ticks are due only while something waits on the clock: a recording, or a key test of a model that
// is not ready. Otherwise the loop has no reason to wake.
TEST_F(EngineTest, TicksAreDueOnlyWhileSomethingWaitsOnTheClock) {
    EXPECT_FALSE(engine_->ticks_due());
    speech(0.1f, 8000);
    handle(0);
    EXPECT_TRUE(engine_->ticks_due());
    advance(300ms);
    engine_->tick();
    handle(257);
    wait_pipeline();
    EXPECT_FALSE(engine_->ticks_due());
    handle(256);
    EXPECT_TRUE(engine_->ticks_due());
    handle(2);
    EXPECT_FALSE(engine_->ticks_due());

    set_speech_model_status({SpeechModelStatus::Kind::Loading});
    handle(0);
    EXPECT_TRUE(engine_->ticks_due());  // the key test is pending
    advance(250ms);
    engine_->tick();
    EXPECT_FALSE(engine_->ticks_due());
}

// An idle loop sleeps until a message comes: no pass reads the clock.
TEST(EngineLoop, AnIdleLoopDoesNotWake) {
    // The loop would read the clock on its own thread, so the counter is atomic.
    std::atomic<int> clock_reads{0};
    core::set_mono_clock_for_tests([&clock_reads] {
        ++clock_reads;
        return core::MonoTime{} + 1000s;
    });
    test::RecordingApp rec;
    auto [sender, receiver] = core::make_channel<KeyEvent>();
    // Captures are const inside the lambda. Behind a shared_ptr the receiver can still be moved
    // out into the loop.
    auto ended = std::async(std::launch::async, [needs = rec.app, surface = rec.surface(),
                                                 r = std::make_shared<KeyEventReceiver>(std::move(receiver))] {
        engine_loop(needs, surface, std::move(*r));
    });
    EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout);  // six 50 ms deadlines
    EXPECT_EQ(clock_reads.load(), 0);
    // Replacing the last sender closes the channel, which ends the loop. Without it the future's
    // destructor would wait forever, since a future from std::async joins its thread.
    sender = KeyEventSender();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    // Cleared only after the loop has had time to end, because the clock function refers to a
    // local counter.
    core::set_mono_clock_for_tests(nullptr);
}

TEST(EngineLoop, EndsWhenTheChannelCloses) {
    test::RecordingApp rec;
    auto [sender, receiver] = core::make_channel<KeyEvent>();
    auto ended = std::async(std::launch::async, [needs = rec.app, surface = rec.surface(),
                                                 r = std::make_shared<KeyEventReceiver>(std::move(receiver))] {
        engine_loop(needs, surface, std::move(*r));
    });
    EXPECT_EQ(ended.wait_for(200ms), std::future_status::timeout);  // runs while a sender is left
    sender = KeyEventSender();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
}

TEST(EngineLoop, TryAgainSendsHandsFreeStart) {
    auto [sender, receiver] = core::make_channel<KeyEvent>();
    // Must come before the sender is kept, and relies on no earlier test in this process having
    // kept one.
    start_hands_free_zib();  // nothing kept yet: nothing happens
    keep_engine_sender(sender);
    start_hands_free_zib();
    // The send happened on this thread, so the event is already queued and no waiting is needed.
    auto event = receiver.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->word(), 256u);
}

}  // namespace
}  // namespace tovik::dictation
