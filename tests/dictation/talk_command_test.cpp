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
    const Case cases[] = {
        {{"tovik", "--talk", "down"}, true, TalkCommand::Down},
        {{"tovik", "--talk", "up"}, true, TalkCommand::Up},
        {{"tovik", "--talk", "cancel"}, true, TalkCommand::Cancel},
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

    last_key_down_ms = 0;
    take_talk_command(TalkCommand::Down);
    EXPECT_GT(last_key_down_ms.load(), 0u);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Start, false, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // held longer than a tap
    take_talk_command(TalkCommand::Up);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Finish, true, 0}));

    take_talk_command(TalkCommand::Down);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Start, false, 0}));
    recording_flag = true;
    take_talk_command(TalkCommand::Cancel);
    EXPECT_EQ(receiver.try_recv(), (KeyEvent{KeyEvent::Kind::Cancel, false, 0}));
    EXPECT_FALSE(receiver.try_recv());
    recording_flag = false;
    take_talk_command(TalkCommand::Up);  // the zib was cancelled: the release sends nothing
    EXPECT_FALSE(receiver.try_recv());
    fakes_.keyboard->stop();
}

}  // namespace
}  // namespace tovik::dictation
