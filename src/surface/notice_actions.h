// Notice button actions that need nothing above the surface: the system's settings pages.
#pragma once

#include "surface/notice_request.h"

namespace tovik::surface {

// Each runs at most once, on the pressing thread; a page that can't be opened is logged ("settings:
// couldn't open {page} ({error})").
NoticeAction open_sound_settings();
NoticeAction open_microphone_settings();

}  // namespace tovik::surface
