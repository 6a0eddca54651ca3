#include "platform/words.h"

namespace tovik::platform {

namespace {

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
};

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
    .data_place = "On this PC, in your local data folder.",
    .show_folder = "Show in Files",
};

}  // namespace

const PlatformWords& platform_words() {
#if defined(_WIN32)
    return kWindows;
#else
    (void)kWindows;
    return kLinux;
#endif
}

core::OrderedJson platform_words_json(const PlatformWords& words) {
    core::OrderedJson out = core::OrderedJson::object();
    out["defaultMic"] = std::string(words.default_mic);
    out["requirement"] = std::string(words.requirement);
    out["reduceMotion"] = std::string(words.reduce_motion);
    out["micBlocked"] = std::string(words.mic_blocked);
    out["micBlockedFix"] = std::string(words.mic_blocked_fix);
    out["micPrivacy"] = std::string(words.mic_privacy);
    out["silenceFrom"] = std::string(words.silence_from);
    out["silenceFix"] = std::string(words.silence_fix);
    out["dataPlace"] = std::string(words.data_place);
    out["showFolder"] = std::string(words.show_folder);
    return out;
}

}  // namespace tovik::platform
