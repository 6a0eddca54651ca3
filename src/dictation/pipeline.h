// The end-of-zib pipeline: recognise, tidy, paste or copy, log, keep in the history, show the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/capture.h"
#include "dictation/indicator.h"
#include "dictation/page_events.h"
#include "output/focus_inspection.h"
#include "history/history.h"

namespace tovik::dictation {

// A notice at the end of a zib: no buttons, counting down, next to the caret.
struct ZibNotice {
    std::string title;
    std::string detail;
    std::string icon;       // the page's icon name: "warning", "copy"
    bool heads_up = false;  // a heads-up (amber) rather than plain information
};

// What the pipeline needs of the program above dictation: the indicator, the notice window, the pages
// and the to-dos. Style, tidy-up and text output it reaches itself (tidy::, output::). Implemented by the
// application; pipeline thread.
class PipelineNeeds : public virtual Indicator, public virtual PageEvents {
public:
    // Shows the notice next to the caret (none: at the pointer), replacing any other.
    virtual void show_zib_notice(ZibNotice notice, const std::optional<output::CaretPoint>& caret) = 0;
    // A zib has been kept in the history: looks for to-dos in it, on a thread of its own (returns at once).
    virtual void zib_kept(const history::Zib& zib) = 0;
};

// Waits of the pipeline's own thread (the "pasted" and "copied" display); tests pass a recorder.
using PipelineSleep = std::function<void(std::chrono::milliseconds)>;

// The pipeline's steps on the calling thread (the pipeline thread the engine starts); returns after the result has been
// shown (including the 0.8 s "pasted" or 2.2 s "copied" display, slept through `sleep`). A paste that fails falls back
// to the clipboard; when the text reaches neither, the indicator says so instead of showing success.
void finish_zib(const std::shared_ptr<PipelineNeeds>& needs, const CaptureResult& capture,
                const output::ForegroundApp& foreground, const output::Focus& focus, const PipelineSleep& sleep = {});

}  // namespace tovik::dictation
