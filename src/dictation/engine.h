// The engine thread: turns talk-key events into recordings, drives the indicator and hands good
// recordings to the end-of-zib pipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/mono_clock.h"
#include "dictation/audio.h"
#include "dictation/capture.h"
#include "dictation/key_settings.h"
#include "dictation/keyboard.h"
#include "dictation/mic_problem.h"
#include "dictation/pipeline.h"
#include "dictation/speech_model.h"
#include "output/focus_inspection.h"
#include "surface/surface.h"

namespace tovik::dictation {

// Set by the engine just before it hands a zib to its pipeline thread; cleared when that zib is done.
extern std::atomic<bool> pipeline_busy;

// Where dictation stands: no zib, talking (the key held), hands-free, tidying (the pipeline runs).
enum class ZibPhase : std::uint8_t { Idle = 0, Talking = 1, HandsFree = 2, Tidying = 3 };
// The phase the engine last set. Any thread.
ZibPhase zib_phase();

// What the engine needs of the program above dictation: the pages, the start-up notes, the tidy-up's
// warm-up, the updater's phase, and what the pipeline it starts needs. The application in front, its
// focused control and synthetic input come from output:: directly, the indicator and the notice window
// from the surface it is given. Implemented by the application; engine thread.
class EngineNeeds : public PipelineNeeds {
public:
    // A Start reached the engine.
    virtual void zib_starting() = 0;
    // Readies the tidy-up of a zib in this application (the local model's cache of its prompt) when
    // that engine is on and ready; otherwise nothing. Returns at once.
    virtual void warm_tidy_up(const output::ForegroundApp& foreground) = 0;
    // The phase changed to this one (never called with the phase it already held). Engine and
    // pipeline threads.
    virtual void zib_phase_changed(ZibPhase phase) = 0;
};

// Recognises, tidies, puts out and keeps one accepted recording; called on the "pipeline" thread the
// engine keeps (one zib at a time), returns when the result has been shown. The program's is finish_zib with the
// engine's needs and surface; tests and test drivers pass one that records what it is handed.
using PipelineRun = std::function<void(CaptureResult capture, output::ForegroundApp foreground, output::Focus focus)>;

// Sets the phase and tells `needs` when it changed. Engine and pipeline threads.
void set_zib_phase(EngineNeeds& needs, ZibPhase phase);

// The chip's text while the speech model is not ready: "Get the speech model first",
// "Getting ready · {p×100, no decimals}%", "Warming up…", "Speech model problem"; none when ready.
std::optional<std::string> model_not_ready_text(const SpeechModelStatus& status);

// What a Start leads to.
enum class StartGate { Capture, Ignore, ModelNotReady };
// Ignore while a recording is active or a pipeline runs; ModelNotReady while the model is not ready.
StartGate start_gate(bool recording_active, bool busy, const SpeechModelStatus& model);

// What a finished recording leads to.
enum class FinishVerdict { TooShort, Silent, Good };
inline constexpr double kShortestZibSeconds = 0.3;
inline constexpr float kSilencePeak = 0.0015f;
// TooShort when "listening" never showed, the rate is 0 or it is under 0.3 s; Silent when the peak is
// under 0.0015; else Good.
FinishVerdict finish_verdict(bool listening_shown, const CaptureResult& capture);
// The problem of a silent recording: Lost when the stream said the device went away, else Blocked when
// privacy settings block the mic, else Silent.
MicProblem silence_kind(bool lost, bool blocked_by_privacy);

// The recording under way (at most one).
struct ActiveRecording {
    output::ForegroundApp app;
    output::Focus focus;
    core::MonoTime started_at;
    bool hands_free = false;
    bool listening_shown = false;
};

// The engine's state and its handling of each message; owned by the engine thread. Reads the time from
// core::mono_now(), so tests drive it with a fixed clock.
class Engine {
public:
    // An empty `run` is finish_zib with `needs` and `surface`.
    Engine(std::shared_ptr<EngineNeeds> needs, surface::Surface surface, MicThread mic, PipelineRun run = {});

    // Handles one message; true when the tick follows in the same pass (a Start that made a recording,
    // a NoticeKey).
    bool handle(const KeyEvent& event);
    // The per-pass work: "listening" 250 ms after a hold Start, "chip-level" while it shows, the pending
    // key test.
    void tick();
    // Whether a tick has work on the clock (a recording, a pending key test): then the loop waits for a
    // message 50 ms at most; otherwise it waits for the next message however long it takes.
    bool ticks_due() const { return active_.has_value() || key_test_pending_.has_value(); }

    const std::optional<ActiveRecording>& active() const { return active_; }
    const MicThread& mic() const { return mic_; }

private:
    bool on_start(bool hands_free);
    // Clears the recording flags and hands back the recording that was active, if any.
    std::optional<ActiveRecording> end_recording();
    void on_finish();
    void on_cancel(bool quiet);

    std::shared_ptr<EngineNeeds> needs_;
    surface::Surface surface_;
    PipelineRun run_;
    MicThread mic_;
    std::optional<ActiveRecording> active_;
    std::optional<core::MonoTime> key_test_pending_;
    // The "pipeline" thread's queue, started with the first accepted zib; the thread ends with the engine.
    core::Sender<std::function<void()>> pipeline_;
};

// Runs the engine until the channel is disconnected: while ticks are due it waits for a message with a
// 50 ms deadline, otherwise until one comes.
void engine_loop(std::shared_ptr<EngineNeeds> needs, surface::Surface surface, KeyEventReceiver receiver,
                 PipelineRun run = {});

// Starts the detached thread "engine" (with its own mic thread); it ends when every sender of the
// channel is gone, which in the program is never: it ends with the process (core::end_process). Ends
// the program ("engine thread") when the thread can't be started.
void spawn_engine_thread(std::shared_ptr<EngineNeeds> needs, surface::Surface surface, KeyEventReceiver receiver,
                         PipelineRun run = {});

// Keeps a sender for notice buttons that start a zib (the first call wins).
void keep_engine_sender(KeyEventSender sender);
// The "Try again" action: sends Start, hands-free when a sender is kept.
void start_hands_free_zib();

}  // namespace tovik::dictation
