// Moments along the road from the talk key's release to the text in the target, stamped on the
// steady clock by the threads that pass them and written to the log after the paste, so the
// key-up → text benchmark can show where the time goes. One zib at a time; any thread; lock-free.
#pragma once

#include <string>

namespace tovik::core {

enum class RoadMark {
    KeyUp,           // the keyboard thread decided the zib is finished (clears the later marks)
    CaptureStopped,  // the microphone stream stopped and its samples were handed over
    PipelineStart,   // the pipeline thread took the zib
    Decoded,         // the speech model answered
    Tidied,          // the tidy-up answered
    ClipboardSet,    // the clipboard holds the text
    PasteSent,       // the paste keys were sent
    TargetRead,      // the target read the pasted text
};
inline constexpr int kRoadMarks = 8;

// Stamps `mark` now.
void road_mark(RoadMark mark);

// The marks stamped since the last key-up, each as its name and the milliseconds since the key-up
// with one decimal ("key-up 0.0, capture stopped 1.2, ..."), in road order; "" when no key-up was
// stamped.
std::string road_marks_text();

}  // namespace tovik::core
