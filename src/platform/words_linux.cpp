/*
 * Supplies the Linux wording behind platform_words. The Windows table defines the same function,
 * so a build must link exactly one of the two.
 */
#include "platform/words.h"

namespace tovik::platform {

namespace {

// Texts such as this_pc and your_pc are put inside sentences, so they start in lower case and
// carry no full stop. The ones shown as whole sentences, such as reduce_motion, end with one.
constexpr PlatformWords kLinux{
    .windows = false,
    .default_mic = "System default",
    .default_mic_phrase = "your system default mic",
    .requirement = "Linux with an X11 desktop",
    .startup_on = "On in your desktop\u2019s startup applications",
    .startup_off = "Off in your desktop\u2019s startup applications",
    .reduce_motion = "Follows your desktop\u2019s animations setting.",
    .mic_blocked = "Your system is blocking the mic",
    .mic_blocked_fix = "Allow Tovik to use the microphone in your system\u2019s privacy settings, then try again.",
    .mic_privacy = "Microphone access is off in your system\u2019s privacy settings.",
    .silence_from = "Your sound system",
    .silence_fix = "make sure the input isn\u2019t muted in your desktop\u2019s sound settings.",
    .data_place = "On this computer, in your local data folder.",
    .show_folder = "Show in Files",
    .paste_blocker = "the system",
    .this_pc = "this computer",
    .your_pc = "your computer",
    .your_pcs = "your computers",
};

}  // namespace

// Returns a constant that is never written, so threads can read it without a lock.
const PlatformWords& platform_words() { return kLinux; }

}  // namespace tovik::platform
