/*
 * Builds notice actions that each hold only a page name and open that settings page when run.
 */
#include "surface/notice_actions.h"

#include "output/text_output.h"

namespace tovik::surface {

NoticeAction open_sound_settings() {
    return [] { output::open_settings_page("sound"); };
}

NoticeAction open_microphone_settings() {
    return [] { output::open_settings_page("microphone"); };
}

}  // namespace tovik::surface
