// The end-of-zib pipeline: recognise, tidy, paste or copy, log, keep in the history, show the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/capture.h"
#include "dictation/page_events.h"
#include "output/focus_inspection.h"
#include "history/history.h"
#include "surface/surface.h"

namespace tovik::dictation {

// What the pipeline needs of the program above dictation: the pages and the to-dos. Style, tidy-up and
// text output it reaches itself (tidy::, output::), the indicator and the notice window through the
// surface it is given. Implemented by the application; pipeline thread.
class PipelineNeeds : public virtual PageEvents {
public:
    // A zib has been kept in the history: looks for to-dos in it, on a thread of its own (returns at once).
    virtual void zib_kept(const history::Zib& zib) = 0;
};

// Waits of the pipeline's own thread (the "pasted" and "copied" display); tests pass a recorder.
using PipelineSleep = std::function<void(std::chrono::milliseconds)>;

// The pipeline's steps on the calling thread (the pipeline thread the engine starts); returns after the result has been
// shown (including the 0.8 s "pasted" or 2.2 s "copied" display, slept through `sleep`). A paste that fails falls back
// to the clipboard; when the text reaches neither, the indicator says so instead of showing success.
void finish_zib(const std::shared_ptr<PipelineNeeds>& needs, const surface::Surface& surface,
                const CaptureResult& capture, const output::ForegroundApp& foreground, const output::Focus& focus,
                const PipelineSleep& sleep = {});

}  // namespace tovik::dictation
