// The talk key as commands (`tovik --talk down|up|cancel`), for desktops that keep key presses from
// other programs but run a command on a bound key's press and on its release (sway, Hyprland).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::dictation {

enum class TalkCommand { Down, Up, Cancel };

inline constexpr std::string_view kTalkOption = "--talk";

// Whether a start's arguments (program path first) ask for a talk command: their first argument is
// "--talk".
bool asks_for_talk(const std::vector<std::string>& args);

// The command of a start's arguments: exactly [program, "--talk", "down" | "up" | "cancel"]; none for
// anything else.
std::optional<TalkCommand> talk_command_of(const std::vector<std::string>& args);

// Feeds the command to the talk-key hook as the keys it stands for, from the keyboard (never injected):
// Down and Up are the talk key's press and release, Cancel is Esc's press and release (which cancels a
// recording zib, or answers a notice that takes keys). Never waits; any thread.
void take_talk_command(TalkCommand command);

}  // namespace tovik::dictation
