/*
 * Tests the talk-key hook on two levels. The decision tests call decide_key directly with made-up
 * times and flags, so they need no keyboard and no waiting: it takes the state kept between keys,
 * one key transition, the time and the flags, and gives back the events to send and whether to
 * swallow the key. The last test runs the keyboard thread over a fake keyboard and reads the
 * events from the channel. Events are compared as packed 64-bit words.
 */
#include "dictation/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/key_settings.h"
#include "settings/config.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

using namespace std::chrono_literals;

// Ctrl (17) is the generic code and LCtrl the left key's own; the table has a double tap for both,
// as either can arrive.
constexpr std::uint32_t RAlt = 0xA5, RCtrl = 0xA3, LCtrl = 0xA2, Ctrl = 17, LShift = 0xA0, Esc = 27, Enter = 13,
                        KeyA = 'A', Digit3 = '3';

// One key transition at t ms with the flags the engine has set by then.
struct Step {
    std::uint32_t vk;
    bool down;
    int t_ms;
    // rec and hf are set by hand, since no engine runs behind the table. After a step that sends a
    // Start, the next step has rec true.
    bool rec = false;
    bool hf = false;
    // A Left Ctrl with scan code 541 is the one that AltGr brings along. It must leave the hold
    // alone although it comes at 10 ms, within the time in which KeyA cancels.
    std::uint32_t scan = 0;
    bool injected = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint64_t> words;  // every event sent, in order
    std::vector<bool> swallowed;       // per step
    std::uint32_t hotkey = RAlt;
    LockMode lock_mode = LockMode::Ctrl;
    surface::NoticeKeyMode notice_mode = surface::NoticeKeyMode::Off;
};

// A word holds the event kind in its lowest bits, a flag at bit 8 and a key code in the upper 32
// bits. 257 is 256 + 1, a Finish with the flag set. On a Start the flag means hands-free, on a
// Cancel it means quiet.
constexpr std::uint64_t kStart = 0, kStartHandsFree = 256, kFinish = 1, kFinishHold = 257, kCancel = 2,
                        kCancelQuiet = 258;
// The code is 64 bits wide before the shift; shifting a 32-bit value by 32 would be undefined.
constexpr std::uint64_t notice(std::uint64_t code) { return (code << 32) + 3; }

// Some rows sit on both sides of a limit. A hold of 249 ms cancels quietly, 250 ms finishes. A tap
// may last 350 ms and the two key-ups may be 450 ms apart: ups at 50 and 500 start hands-free, ups
// at 50 and 501 don't. After a hold of 351 ms the second up at 500 is just 149 ms later, so there
// it is the hold that rules the tap out. Talk and lock keys pass on to other programs, while a
// swallowed Esc has its key-up swallowed too, so no program sees half a press.
const std::vector<Case> kCases = {
    {"hold 249 ms is a quiet cancel",
     {{RAlt, true, 0}, {RAlt, false, 249, true}},
     {kStart, kCancelQuiet},
     {false, false}},
    {"hold 250 ms finishes", {{RAlt, true, 0}, {RAlt, false, 250, true}}, {kStart, kFinishHold}, {false, false}},
    {"auto-repeat sends nothing",
     {{RAlt, true, 0}, {RAlt, true, 30, true}, {RAlt, true, 60, true}, {RAlt, false, 400, true}},
     {kStart, kFinishHold},
     {false, false, false, false}},
    {"other key within 250 ms cancels quietly; the release sends nothing",
     {{RAlt, true, 0}, {KeyA, true, 100, true}, {KeyA, false, 150, true}, {RAlt, false, 600, true}},
     {kStart, kCancelQuiet},
     {false, false, false, false}},
    {"other key after 250 ms does not cancel",
     {{RAlt, true, 0}, {KeyA, true, 300, true}, {RAlt, false, 600, true}},
     {kStart, kFinishHold},
     {false, false, false}},
    {"AltGr's fake Left Ctrl is ignored",
     {{RAlt, true, 0}, {LCtrl, true, 10, true, false, 541}, {RAlt, false, 400, true}},
     {kStart, kFinishHold},
     {false, false, false}},
    {"injected keys are ignored",
     {{RAlt, true, 0, false, false, 0, true}, {RAlt, false, 400, false, false, 0, true}},
     {},
     {false, false}},
    {"Right Ctrl as talk key",
     {{RCtrl, true, 0}, {RCtrl, false, 300, true}},
     {kStart, kFinishHold},
     {false, false},
     RCtrl},
    {"Right Alt is no talk key when Right Ctrl is", {{RAlt, true, 0}, {RAlt, false, 300}}, {}, {false, false}, RCtrl},
    {"Ctrl double tap starts hands-free",
     {{LCtrl, true, 0}, {LCtrl, false, 100}, {LCtrl, true, 200}, {LCtrl, false, 300}},
     {kStartHandsFree},
     {false, false, false, false}},
    {"generic Ctrl double tap starts hands-free",
     {{Ctrl, true, 0}, {Ctrl, false, 100}, {Ctrl, true, 200}, {Ctrl, false, 300}},
     {kStartHandsFree},
     {false, false, false, false}},
    {"double tap with key-ups 450 ms apart starts",
     {{LCtrl, true, 0}, {LCtrl, false, 50}, {LCtrl, true, 400}, {LCtrl, false, 500}},
     {kStartHandsFree},
     {false, false, false, false}},
    {"double tap with key-ups 451 ms apart does not",
     {{LCtrl, true, 0}, {LCtrl, false, 50}, {LCtrl, true, 400}, {LCtrl, false, 501}},
     {},
     {false, false, false, false}},
    {"Ctrl held 351 ms is no tap",
     {{LCtrl, true, 0}, {LCtrl, false, 351}, {LCtrl, true, 400}, {LCtrl, false, 500}},
     {},
     {false, false, false, false}},
    {"Ctrl held 350 ms is a tap",
     {{LCtrl, true, 0}, {LCtrl, false, 350}, {LCtrl, true, 400}, {LCtrl, false, 500}},
     {kStartHandsFree},
     {false, false, false, false}},
    {"Shift between the taps cancels the double tap",
     {{LCtrl, true, 0},
      {LCtrl, false, 100},
      {LShift, true, 150},
      {LShift, false, 170},
      {LCtrl, true, 200},
      {LCtrl, false, 300}},
     {},
     {false, false, false, false, false, false}},
    {"Shift double tap in Shift mode",
     {{LShift, true, 0}, {LShift, false, 100}, {LShift, true, 200}, {LShift, false, 300}},
     {kStartHandsFree},
     {false, false, false, false},
     RAlt,
     LockMode::Shift},
    {"Ctrl taps do nothing in Shift mode",
     {{LCtrl, true, 0}, {LCtrl, false, 100}, {LCtrl, true, 200}, {LCtrl, false, 300}},
     {},
     {false, false, false, false},
     RAlt,
     LockMode::Shift},
    {"lock key none: no double tap",
     {{LCtrl, true, 0}, {LCtrl, false, 100}, {LCtrl, true, 200}, {LCtrl, false, 300}},
     {},
     {false, false, false, false},
     RAlt,
     LockMode::Off},
    {"Right Ctrl talk key never counts as a Ctrl tap",
     {{RCtrl, true, 0}, {RCtrl, false, 100, true}, {RCtrl, true, 200}, {RCtrl, false, 300, true}},
     {kStart, kCancelQuiet, kStart, kCancelQuiet},
     {false, false, false, false},
     RCtrl},
    {"talk key during hands-free finishes; its release sends nothing",
     {{RAlt, true, 0, true, true}, {RAlt, false, 500, false}},
     {kFinish},
     {false, false}},
    {"lock tap during hands-free finishes",
     {{LCtrl, true, 0, true, true}, {LCtrl, false, 100, true, true}},
     {kFinish},
     {false, false}},
    {"lock tap during a hold zib sends nothing",
     {{LCtrl, true, 0, true}, {LCtrl, false, 100, true}},
     {},
     {false, false}},
    {"Esc while recording cancels and is swallowed",
     {{RAlt, true, 0}, {Esc, true, 400, true}, {Esc, false, 450, true}, {RAlt, false, 600, false}},
     {kStart, kCancel},
     {false, true, true, false}},
    {"Esc with nothing recording passes", {{Esc, true, 0}, {Esc, false, 50}}, {}, {false, false}},
    {"notice keys while a notice takes keys",
     {{Enter, true, 0}, {Enter, false, 20}, {Esc, true, 40}, {Esc, false, 60}, {Digit3, true, 80}, {Digit3, false, 90}},
     {notice(surface::kNoticeKeyEnter), notice(surface::kNoticeKeyEsc)},
     {true, true, true, true, false, false},
     RAlt,
     LockMode::Ctrl,
     surface::NoticeKeyMode::EnterEsc},
    {"digits go to a notice that takes them",
     {{Digit3, true, 0}, {Digit3, false, 20}, {'9', true, 30}, {'0', true, 40}},
     {notice(51), notice(57)},
     {true, true, true, false},
     RAlt,
     LockMode::Ctrl,
     surface::NoticeKeyMode::WithDigits},
    {"while recording a notice gets no keys; Esc cancels",
     {{Enter, true, 0, true}, {Esc, true, 10, true}},
     {kCancel},
     {false, true},
     RAlt,
     LockMode::Ctrl,
     surface::NoticeKeyMode::WithDigits},
};

TEST(TalkKeyHook, DecisionTable) {
    const auto t0 = core::MonoTime{} + 1000s;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // One state lasts for the whole row, because a release is judged by its press and a second
        // tap by the first. A new row starts with nothing held.
        HookState state;
        std::vector<std::uint64_t> words;
        std::vector<bool> swallowed;
        for (const auto& step : c.steps) {
            // Built again for each step, since rec and hf change within a row while the hotkey and
            // the two modes stay.
            HookFlags flags{step.rec, step.hf, c.hotkey, c.lock_mode, c.notice_mode};
            auto d = decide_key(state, KeyInput{step.vk, step.scan, step.down, step.injected},
                                t0 + std::chrono::milliseconds(step.t_ms), flags);
            for (const auto& e : d.events) words.push_back(e.word());
            swallowed.push_back(d.swallow);
        }
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(swallowed, c.swallowed);
    }
}

// The release is stamped 5 s before its press. The hold counts as 0 ms, under the 250 ms limit, so
// it cancels quietly instead of finishing. The press uses the default flags, under which Right Alt
// is the talk key; the release adds the recording flag.
TEST(TalkKeyHook, ClockReadingBackwardsCountsAsZero) {
    HookState state;
    const auto t0 = core::MonoTime{} + 1000s;
    decide_key(state, {RAlt, 0, true}, t0, {});
    auto d = decide_key(state, {RAlt, 0, false}, t0 - 5s, {true});
    // This must stop the test on failure, because the next line reads the first event.
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].word(), kCancelQuiet);
}

// Checks both directions, so packing and unpacking can't drift apart. In the last row, 57 in the
// upper half with kind 3 below it must come back as a NoticeKey with code 57.
TEST(TalkKeyHook, KeyEventWords) {
    struct W {
        KeyEvent event;
        std::uint64_t word;
    };
    const W cases[] = {{{KeyEvent::Kind::Start, false, 0}, 0},
                       {{KeyEvent::Kind::Start, true, 0}, 256},
                       {{KeyEvent::Kind::Finish, false, 0}, 1},
                       {{KeyEvent::Kind::Finish, true, 0}, 257},
                       {{KeyEvent::Kind::Cancel, false, 0}, 2},
                       {{KeyEvent::Kind::Cancel, true, 0}, 258},
                       {{KeyEvent::Kind::NoticeKey, false, 57}, (57ull << 32) + 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.word(), c.word);
        EXPECT_EQ(KeyEvent::from_word(c.word), c.event);
    }
}

// The list has to agree with what decide_key swallows. Recording wins over a notice: WithDigits
// gives Esc alone while recording, and Enter, Esc and 1 to 9 otherwise, without 0. The vectors are
// compared in order, so the order of the keys counts too.
TEST(TalkKeyHook, KeysToSwallow) {
    struct S {
        HookFlags flags;
        std::vector<std::uint32_t> keys;
    };
    const S cases[] = {
        {{false, false, RAlt, LockMode::Ctrl, surface::NoticeKeyMode::Off}, {}},
        {{true, false, RAlt, LockMode::Ctrl, surface::NoticeKeyMode::Off}, {Esc}},
        {{true, false, RAlt, LockMode::Ctrl, surface::NoticeKeyMode::WithDigits}, {Esc}},
        {{false, false, RAlt, LockMode::Ctrl, surface::NoticeKeyMode::EnterEsc}, {Enter, Esc}},
        {{false, false, RAlt, LockMode::Ctrl, surface::NoticeKeyMode::WithDigits},
         {Enter, Esc, '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_to_swallow(c.flags), c.keys);
}

using TalkKeyHookThread = test::DataDirTest;

// Joins what the decision tests leave out: settings, thread, channel and the list of swallowed
// keys. press() answers whether the key was swallowed, and the event must be in the channel by the
// time it returns, as try_recv doesn't wait.
TEST_F(TalkKeyHookThread, KeyboardThreadRunsTheHookAndSendsOnTheChannel) {
    apply_key_settings(settings::default_config());  // the talk key is Right Alt
    auto [sender, receiver] = core::make_channel<KeyEvent>();
    spawn_keyboard_thread(sender);
    // A key pressed before the thread runs the hook could go unseen, so the test waits here and
    // stops if the hook doesn't come up.
    ASSERT_TRUE(fakes_.keyboard->wait_running());
    // Zeroed first, so that a value above 0 after the press proves the hook set it, even for a key
    // it lets through.
    last_key_down_ms = 0;
    EXPECT_FALSE(fakes_.keyboard->press(platform::kKeyRightAlt, true));
    EXPECT_GT(last_key_down_ms.load(), 0u);
    auto event = receiver.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->word(), 0u);

    // The test raises the flag itself, as no engine runs. The refresh has to come after it,
    // because the list of swallowed keys depends on the flags.
    recording_flag = true;
    refresh_key_swallowing();
    EXPECT_EQ(fakes_.keyboard->swallowed(), std::vector<std::uint32_t>{platform::kKeyEsc});
    EXPECT_TRUE(fakes_.keyboard->press(platform::kKeyEsc, true));
    EXPECT_EQ(receiver.try_recv()->word(), 2u);
    // The same key that was just swallowed passes when it is injected, and sends no second Cancel.
    EXPECT_FALSE(fakes_.keyboard->press(platform::kKeyEsc, true, /*injected=*/true));
    EXPECT_FALSE(receiver.try_recv());
    fakes_.keyboard->stop();
}

}  // namespace
}  // namespace tovik::dictation
