/*
 * Turns `--talk` arguments into a command and plays it into the keyboard hooks as key events, so a
 * bound desktop command takes the same path as a real key.
 */
#include "dictation/talk_command.h"

#include "dictation/key_settings.h"
#include "dictation/keyboard.h"
#include "platform/key_codes.h"

namespace tovik::dictation {

bool asks_for_talk(const std::vector<std::string>& args) { return args.size() >= 2 && args[1] == kTalkOption; }

std::optional<TalkCommand> talk_command_of(const std::vector<std::string>& args) {
    if (args.size() != 3 || !asks_for_talk(args)) return std::nullopt;
    if (args[2] == "down") return TalkCommand::Down;
    if (args[2] == "up") return TalkCommand::Up;
    if (args[2] == "cancel") return TalkCommand::Cancel;
    if (args[2] == "hands-free") return TalkCommand::HandsFree;
    return std::nullopt;
}

// The talk key is read at each call, so a command follows the key currently set. Cancel sends
// press and release together, leaving Esc not held down; Down relies on a later Up for its
// release.
void take_talk_command(TalkCommand command) {
    switch (command) {
        case TalkCommand::Down:
            low_level_key_hook(KeyInput{hotkey_vk.load(), 0, true, false});
            return;
        case TalkCommand::Up:
            low_level_key_hook(KeyInput{hotkey_vk.load(), 0, false, false});
            return;
        case TalkCommand::Cancel:
            low_level_key_hook(KeyInput{platform::kKeyEsc, 0, true, false});
            low_level_key_hook(KeyInput{platform::kKeyEsc, 0, false, false});
            return;
        case TalkCommand::HandsFree:
            hands_free_hook();
            return;
    }
}

}  // namespace tovik::dictation
