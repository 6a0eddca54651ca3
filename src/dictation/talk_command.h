// The talk key as commands (`tovik --talk down|up|cancel|hands-free`), for desktops that keep key presses from
// other programs but run a command on a bound key's press and on its release (sway, Hyprland).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::dictation {

enum class TalkCommand { Down, Up, Cancel, HandsFree };

inline constexpr std::string_view kTalkOption = "--talk";

// Whether a start's arguments (program path first) ask for a talk command: their first argument is
// "--talk".
bool asks_for_talk(const std::vector<std::string>& args);

// The command of a start's arguments: exactly [program, "--talk", "down" | "up" | "cancel" | "hands-free"];
// none for anything else.
std::optional<TalkCommand> talk_command_of(const std::vector<std::string>& args);

// Feeds the command to the talk-key hook as the keys it stands for, from the keyboard (never injected):
// Down and Up are the talk key's press and release, Cancel is Esc's press and release (which cancels a
// recording zib, or answers a notice that takes keys), HandsFree is what the lock key's double tap does
// (starts a hands-free zib) and, while one records, its single tap (finishes it). Never waits; any thread.
void take_talk_command(TalkCommand command);

}  // namespace tovik::dictation
