/*
 * Turns a platform's word table into the JSON object the pages read, copying each view into a
 * string of its own.
 */
#include "platform/words.h"

namespace tovik::platform {

// Five fields stay out: windows, default_mic_phrase, startup_on, startup_off and paste_blocker. A
// page that needs one must have it added here, and renaming a key breaks whoever reads it.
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
    out["thisPc"] = std::string(words.this_pc);
    out["yourPc"] = std::string(words.your_pc);
    out["yourPcs"] = std::string(words.your_pcs);
    return out;
}

}  // namespace tovik::platform
