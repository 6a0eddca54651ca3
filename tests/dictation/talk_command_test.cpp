/*
 * Checks how command-line arguments turn into talk commands and how those commands act on the
 * dictation keys. Two tests are tables over functions that need no thread. The other two apply the
 * key settings, start the keyboard thread on a fake keyboard, wait until it runs, then send
 * commands and read the resulting key events from a channel. No recorder runs here, so the tests
 * set the shared recording_flag and hands_free_flag by hand to play its part, and lower them again
 * before they end.
 */
#include "dictation/talk_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/channel.h"
#include "dictation/key_settings.h"
#include "dictation/keyboard.h"
#include "settings/config.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

TEST(TalkCommand, OfArguments) {
    struct Case {
        std::vector<std::string> args;
        bool asks;
        std::optional<TalkCommand> command;
    };
    // Being asked and having a command are separate answers: a second argument of "--talk" with a
    // missing, unknown or surplus word asks but gives no command. Words match exactly, so "DOWN"
    // and "handsfree" fail. The option counts only in second place, and an empty argument list
    // must be accepted too.
    const Case cases[] = {
        {{"tovik", "--talk", "down"}, true, TalkCommand::Down},
        {{"tovik", "--talk", "up"}, true, TalkCommand::Up},
        {{"tovik", "--talk", "cancel"}, true, TalkCommand::Cancel},
        {{"tovik", "--talk", "hands-free"}, true, TalkCommand::HandsFree},
        {{"tovik", "--talk", "handsfree"}, true, std::nullopt},
        {{"tovik", "--talk"}, true, std::nullopt},
        {{"tovik", "--talk", "DOWN"}, true, std::nullopt},
        {{"tovik", "--talk", "down", "up"}, true, std::nullopt},
        {{"tovik", "--talk", ""}, true, std::nullopt},
        {{"tovik", "down", "--talk"}, false, std::nullopt},
        {{"tovik"}, false, std::nullopt},
        {{}, false, std::nullopt},
        {{"tovik", "tovik://open"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asks_for_talk(c.args), c.asks) << ::testing::PrintToString(c.args);
        EXPECT_EQ(talk_command_of(c.args), c.command) << ::testing::PrintToString(c.args);
    }
}

using TalkCommandHook = test::DataDirTest;

// The commands are the talk key's own transitions: a held press and release is a zib, Esc cancels it.
TEST_F(TalkCommandHook, CommandsAreTheTalkKeysTransitions) {
    apply_key_settings(settings::default_config());  // the talk key is Right Alt
    auto [sender, receiver] = core::make_channel<KeyEvent>();
    spawn_keyboard_thread(sender);
    ASSERT_TRUE(fakes_.keyboard->wait_running());

    // Cleared first, so that the check below proves this Down stamped the time and not an earlier
    // press.
    last_key_down_ms = 0;
    take_talk_command(TalkCommand::Down);
    EXPECT_GT(last_key_down_ms.load(), 0u);
    // try_recv doesn't wait, so the event has to be in the channel by the time take_talk_command
    // returns.
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Start, false, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // held longer than a tap
    take_talk_command(TalkCommand::Up);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Finish, true, 0}));

    take_talk_command(TalkCommand::Down);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Start, false, 0}));
    // Nothing here answers the Start event, so the test raises the flag itself before it cancels.
    recording_flag = true;
    take_talk_command(TalkCommand::Cancel);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Cancel, false, 0}));
    // Cancel sends exactly one event. With the channel empty here, the check after Up sees only
    // what Up sent.
    EXPECT_FALSE(receiver.try_recv());
    recording_flag = false;
    take_talk_command(TalkCommand::Up);  // the zib was cancelled: the release sends nothing
    EXPECT_FALSE(receiver.try_recv());
    fakes_.keyboard->stop();
}

// "hands-free" does what the lock key's taps do: starts a hands-free zib, and finishes it while it records.
TEST(TalkCommandHandsFree, Decisions) {
    struct Case {
        const char* name;
        bool talk_down, recording, hands_free;
        std::vector<KeyEvent> events;
    };
    // Both rows with talk_down set expect no event, recording or not: the toggle can't cut short a
    // zib that a held key owns.
    const Case cases[] = {
        {"idle", false, false, false, {{KeyEvent::Kind::Start, true, 0}}},
        {"talk key held, nothing recording yet", true, false, false, {}},
        {"hands-free zib recording", false, true, true, {{KeyEvent::Kind::Finish, false, 0}}},
        {"held zib recording", true, true, false, {}},
    };
    for (const auto& c : cases) {
        HookState state;
        state.talk_down = c.talk_down;
        // A tap is left pending on purpose, even in the rows that send nothing, so the last check
        // shows that each path clears it.
        state.last_tap_at = core::mono_now();
        HookFlags flags;
        flags.recording = c.recording;
        flags.hands_free = c.hands_free;
        const HookDecision d = decide_hands_free(state, flags);
        EXPECT_EQ(d.events, c.events) << c.name;
        EXPECT_FALSE(d.swallow) << c.name;
        EXPECT_FALSE(state.last_tap_at) << c.name << ": a later lone tap must not pair with an earlier one";
    }
}

TEST_F(TalkCommandHook, HandsFreeStartsAndFinishes) {
    apply_key_settings(settings::default_config());
    auto [sender, receiver] = core::make_channel<KeyEvent>();
    spawn_keyboard_thread(sender);
    ASSERT_TRUE(fakes_.keyboard->wait_running());

    take_talk_command(TalkCommand::HandsFree);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Start, true, 0}));
    // With both flags down a second toggle would give another Start, as in the "idle" row above.
    // Raising them makes the same command give Finish.
    recording_flag = true;
    hands_free_flag = true;
    take_talk_command(TalkCommand::HandsFree);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Finish, false, 0}));
    EXPECT_FALSE(receiver.try_recv());
    // Lowered before the key presses below, which would otherwise be judged as made during a
    // hands-free recording.
    recording_flag = false;
    hands_free_flag = false;

    // A desktop shortcut comes from the platform keyboard as the talk key and the hands-free toggle.
    EXPECT_FALSE(fakes_.keyboard->press(platform::kKeyTalk, true));
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Start, false, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // held longer than a tap
    fakes_.keyboard->press(platform::kKeyTalk, false);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Finish, true, 0}));
    // Press and release together give a single Start: the toggle acts once per tap, and the last
    // check finds no second event.
    fakes_.keyboard->press(platform::kKeyHandsFree, true);
    fakes_.keyboard->press(platform::kKeyHandsFree, false);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Start, true, 0}));
    EXPECT_FALSE(receiver.try_recv());
    fakes_.keyboard->stop();
}

}  // namespace
}  // namespace tovik::dictation
