// Why a recording could not start or heard nothing, and how the user is told.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "dictation/page_events.h"
#include "platform/audio.h"
#include "surface/surface.h"

namespace tovik::dictation {

enum class MicProblem : std::uint8_t { Blocked = 0, NoMic = 1, Busy = 2, Lost = 3, Silent = 4, Other = 5 };

// "blocked", "noMic", "busy", "lost", "silent", "other": the "mic-problem" payload.
std::string_view mic_problem_page_text(MicProblem kind);
// "Blocked", "NoMic", ...: the log name.
std::string_view mic_problem_log_name(MicProblem kind);
// The chip's text, also the mic check's failure text: the platform's "is blocking the mic", "No mic found",
// "Another app has the mic", "Lost the mic", "Can't hear you", "Can't open the mic".
std::string_view mic_problem_text(MicProblem kind);

// Blocked when `blocked_by_privacy` or the system denied access; Busy when another program holds the
// device; NoMic when there is no device or it went away; else Other. Any thread.
MicProblem classify_mic_error(const platform::AudioError& error, bool blocked_by_privacy);

// Whether the system's privacy settings keep the microphone from Tovik (the platform's answer). Any thread.
bool mic_blocked_by_privacy();

// Tells the user. Without the "newIndicator" beta: the chip shows the kind's text (in place after a zib,
// else placed at the caret), Blocked and NoMic also go to "main" as "mic-problem" and open the main
// window, and the chip hides 2.6 s later. With the beta: the chip hides, Blocked and NoMic go to "main",
// and the notice window shows the kind's notice (mic_problem_request) at the caret. Engine thread.
void show_mic_problem(const std::shared_ptr<PageEvents>& pages, const surface::Surface& surface, MicProblem kind,
                      bool after_zib);

}  // namespace tovik::dictation
