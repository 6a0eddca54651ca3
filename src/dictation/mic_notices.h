// The microphone notices (with the "newIndicator" beta): what they say and what their buttons do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dictation/mic_problem.h"
#include "dictation/page_events.h"
#include "surface/notices.h"

namespace tovik::dictation {

// The microphone-problem notice: what it says and offers for the kind. `mics` is the input device list
// (empty when it can't be read). Its buttons reach the pages and the notice slot weakly.
surface::NoticeRequest mic_problem_request(std::weak_ptr<PageEvents> pages, std::weak_ptr<surface::NoticeSlot> notices,
                                           MicProblem kind, const std::string& mic_setting,
                                           const std::vector<std::string>& mics);

// "{old} disconnected" / "Switched to {new}.", or "Microphone changed" / "Now using {new}", at the top.
surface::NoticeRequest mic_changed_request(bool disconnected, const std::string& old_mic, const std::string& new_mic);

// A microphone picked from the notice's list: saved as the `mic` setting, "history-changed" to "main",
// and a "Now using {}" notice at the caret.
void switch_mic_after_silence(PageEvents& pages, surface::NoticeSlot& notices, const std::string& name);

}  // namespace tovik::dictation
