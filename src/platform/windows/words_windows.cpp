/*
 * Supplies the Windows wording behind platform_words, as one constant table that the pages and
 * messages draw from.
 */
#include "platform/words.h"

namespace tovik::platform {

namespace {

// The names must follow the order of the fields in PlatformWords. A field left out compiles
// without an error and shows as empty text, so a new field needs a line here and in the Linux
// table.
constexpr PlatformWords kWindows{
    .windows = true,
    .default_mic = "Windows default",
    .default_mic_phrase = "your Windows default mic",
    .requirement = "Windows 10 or later",
    .startup_on = "On in Settings \u203A Apps \u203A Startup",
    .startup_off = "Off in Startup apps",
    .reduce_motion = "Follows the Windows animation effects setting.",
    .mic_blocked = "Windows is blocking the mic",
    .mic_blocked_fix = "Turn on Microphone access and Let desktop apps access your microphone, then try again.",
    .mic_privacy = "Microphone access is off in Windows.",
    .silence_from = "Windows",
    .silence_fix =
        "make sure Windows lets desktop apps use the mic: Settings \u2192 Privacy & security \u2192 Microphone.",
    .data_place = "On this PC, in AppData.",
    .show_folder = "Show in File Explorer",
    .paste_blocker = "Windows",
    .this_pc = "this PC",
    .your_pc = "your PC",
    .your_pcs = "your PCs",
};

}  // namespace

// The table and its literals last as long as the program, so callers may keep the reference and
// its views.
const PlatformWords& platform_words() { return kWindows; }

}  // namespace tovik::platform
