// The end-of-zib pipeline: recognise, tidy, paste or copy, log, keep in the history, show the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/app.h"
#include "dictation/capture.h"
#include "tidy/focus.h"

namespace tovik::dictation {

// Waits of the pipeline's own thread (the "pasted" and "copied" display); tests pass a recorder.
using PipelineSleep = std::function<void(std::chrono::milliseconds)>;

// The pipeline's steps on the calling thread (the pipeline thread the engine starts); returns after the result has been shown (including the
// 0.8 s "pasted" or 2.2 s "copied" display, slept through `sleep`). A paste that fails falls back to the
// clipboard; when the text reaches neither, the indicator says so instead of showing success.
void finish_zib(const app::AppHandle& app, const CaptureResult& capture, const tidy::ForegroundApp& foreground,
                const tidy::Focus& focus, const PipelineSleep& sleep = {});

// Starts an unnamed thread that sleeps for the given time and then hides the indicator unless a zib is
// being recorded at that moment.
void hide_chip_after(const app::AppHandle& app, std::chrono::nanoseconds wait);

}  // namespace tovik::dictation
