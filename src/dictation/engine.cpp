/*
 * Turns key events into recordings and hands the good ones on for processing. engine_loop owns one
 * Engine on its thread, feeds it events through handle and calls tick for whatever depends on
 * time. A start opens the microphone and fills active_; a finish judges the capture and queues it
 * for the pipeline thread, while a cancel throws it away. The recording itself belongs to the
 * engine thread; pipeline_busy and the phase are atomics because the pipeline thread resets them
 * when its job is done. Until then new starts are ignored.
 */
#include "dictation/engine.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/process_state.h"
#include "core/road.h"
#include "core/tasks.h"
#include "dictation/indicator.h"
#include "dictation/pipeline.h"
#include "output/text_output.h"
#include "settings/betas.h"
#include "settings/store.h"

namespace tovik::dictation {

// Set by on_finish before it queues a job and cleared at the end of that job; start_gate refuses a
// start in between.
std::atomic<bool> pipeline_busy{false};

namespace {

using namespace std::chrono_literals;
// How long a held key must last before the chip appears. A recording ended before that counts as
// too short. The key test uses the same delay.
constexpr auto kListeningDelay = 250ms;
// The longest wait between passes while ticks are due, which gives the chip about 20 level updates
// a second.
constexpr auto kLoopDeadline = 50ms;

std::atomic<ZibPhase> g_zib_phase{ZibPhase::Idle};

std::mutex g_notice_sender_lock;
// A sender kept here also keeps its channel connected, so the receiving loop can't end on a
// disconnect until forget_notice_sender drops it.
std::optional<KeyEventSender> g_notice_sender;

void forget_notice_sender() {
    std::lock_guard lock(g_notice_sender_lock);
    g_notice_sender.reset();
}

[[maybe_unused]] const bool kForgetNoticeSender =
    core::register_process_state(core::ProcessState::Stores, forget_notice_sender);

// Starts the thread "pipeline", which runs the jobs sent to it one at a time, in order, and ends once
// every sender is gone and its queue is empty. Ends the program when it can't be started.
core::Sender<std::function<void()>> start_pipeline_thread() {
    auto [jobs, receiver] = core::make_channel<std::function<void()>>();
    // The shared pointer keeps the lambda copyable and lets its const body call recv.
    auto piped = core::start_detached(
        "pipeline", [receiver = std::make_shared<core::Receiver<std::function<void()>>>(std::move(receiver))] {
            while (auto job = receiver->recv()) (*job)();
        });
    if (!piped) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return std::move(jobs);
}

}  // namespace

ZibPhase zib_phase() { return g_zib_phase.load(); }
// The exchange compares and stores in one step, so setting the phase it already has notifies
// nobody, even with the engine and pipeline threads both calling.
void set_zib_phase(EngineNeeds& needs, ZibPhase phase) {
    if (g_zib_phase.exchange(phase) != phase) needs.zib_phase_changed(phase);
}

namespace {
// A program that starts again is idle.
[[maybe_unused]] const bool kIdle =
    core::register_process_state(core::ProcessState::Stores, [] { g_zib_phase.store(ZibPhase::Idle); });
}  // namespace

std::optional<std::string> model_not_ready_text(const SpeechModelStatus& status) {
    using Kind = SpeechModelStatus::Kind;
    switch (status.kind) {
        case Kind::Missing:
            return "Get the speech model first";
        case Kind::Downloading: {
            char percent[32];
            // Rounded to whole percent: a progress of 0.456 shows as 46%.
            std::snprintf(percent, sizeof percent, "%.0f", status.progress * 100.0);
            return "Getting ready · " + std::string(percent) + "%";
        }
        case Kind::Loading:
            return "Warming up…";
        case Kind::Ready:
            return std::nullopt;
        case Kind::Failed:
            break;
    }
    return "Speech model problem";
}

// Recording and busy are tested first, so a repeated start stays silent instead of raising the
// model notice.
StartGate start_gate(bool recording_active, bool busy, const SpeechModelStatus& model) {
    if (recording_active || busy) return StartGate::Ignore;
    if (model_not_ready_text(model)) return StartGate::ModelNotReady;
    return StartGate::Capture;
}

// Length is judged before loudness, so a quick tap is never reported as a silent microphone. 8000
// samples at 16000 Hz count as 0.5 seconds. The rate is tested first because it is the divisor.
FinishVerdict finish_verdict(bool listening_shown, const CaptureResult& capture) {
    if (!listening_shown || capture.rate == 0 ||
        static_cast<double>(capture.samples.size()) / capture.rate < kShortestZibSeconds)
        return FinishVerdict::TooShort;
    if (capture.peak < kSilencePeak) return FinishVerdict::Silent;
    return FinishVerdict::Good;
}

// A lost device outranks the privacy block, and plain silence is what remains.
MicProblem silence_kind(bool lost, bool blocked_by_privacy) {
    if (lost) return MicProblem::Lost;
    if (blocked_by_privacy) return MicProblem::Blocked;
    return MicProblem::Silent;
}

Engine::Engine(std::shared_ptr<EngineNeeds> needs, surface::Surface surface, MicThread mic, PipelineRun run)
    : needs_(std::move(needs)), surface_(std::move(surface)), run_(std::move(run)), mic_(std::move(mic)) {
    // Without a given run, finish_zib does the work. The lambda holds copies of needs and surface,
    // not the engine, because it runs on the pipeline thread and a queued job may outlive the
    // engine.
    if (!run_) {
        run_ = [needs = needs_, surface = surface_](CaptureResult capture, output::ForegroundApp foreground,
                                                    output::Focus focus) {
            finish_zib(needs, surface, capture, foreground, focus);
        };
    }
}

// The result tells engine_loop whether to tick right after this event.
bool Engine::handle(const KeyEvent& event) {
    switch (event.kind) {
        case KeyEvent::Kind::Start:
            return on_start(event.flag);
        case KeyEvent::Kind::Finish:
            on_finish();
            return false;
        case KeyEvent::Kind::Cancel:
            on_cancel(event.flag);
            return false;
        case KeyEvent::Kind::NoticeKey:
            surface_.notices->notice_key(event.code);
            return true;
    }
    return false;
}

bool Engine::on_start(bool hands_free) {
    // Called before the gate, so it also happens for starts that are then ignored.
    needs_->zib_starting();
    SpeechModelStatus model = speech_model_status();
    StartGate gate = start_gate(active_.has_value(), pipeline_busy.load(), model);
    if (gate == StartGate::Ignore) return false;
    surface_.notices->hide_notice();
    if (gate == StartGate::ModelNotReady) {
        // Only a held key counts as a key test. tick reports it after 250 ms unless a finish or
        // cancel clears it first.
        if (!hands_free) key_test_pending_ = core::mono_now();
        surface_.chip->place_chip(output::caret_in_front(), surface::ChipState::Problem, model_not_ready_text(model));
        if (!speech_model_present()) needs_->show_main_window();
        hide_chip_after(surface_.chip, 2s + 600ms);
        return false;
    }

    // The app in front at the start travels with the recording, so switching windows while talking
    // doesn't change what the pipeline receives.
    output::ForegroundApp foreground = output::foreground_app();
    needs_->warm_tidy_up(foreground);
    settings::Config config = settings::current_config();
    auto started = mic_.start_capture(config.mic);
    if (!started) {
        core::log_line("mic: " + std::string(mic_problem_log_name(started.error().kind)) + ": " +
                       core::log_safe(started.error().text));
        // No flag, phase or recording has been set yet, so leaving here needs nothing undone.
        show_mic_problem(needs_, surface_, started.error().kind, false);
        return false;
    }

    // Both flags change before the refresh, here and in end_recording, so it runs with the new
    // state in place.
    recording_flag = true;
    hands_free_flag = hands_free;
    refresh_key_swallowing();
    set_zib_phase(*needs_, hands_free ? ZibPhase::HandsFree : ZibPhase::Talking);

    auto inspect_from = std::chrono::steady_clock::now();
    // Done after the capture has started, so speech during a slow inspection is already being
    // recorded.
    output::Focus focus = output::inspect_focus();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inspect_from);
    core::log_line("focus: " + std::string(output::editability_name(focus.editability)) + ", " +
                   core::log_safe(focus.reason) + " (" + std::to_string(took.count()) + " ms)");
    if (hands_free) surface_.chip->place_chip(focus.caret, surface::ChipState::Listening, std::nullopt);
    // hands_free goes in twice: such a recording also counts as shown from the start, as its chip
    // was placed above. The clock starts after the focus inspection, whose time therefore doesn't
    // count towards the 250 ms.
    active_ = ActiveRecording{std::move(foreground), std::move(focus), core::mono_now(), hands_free, hands_free};
    return true;
}

// The common first step of finish and cancel. Without a recording it still drops a waiting key
// test, so a key let go early is never reported as held.
std::optional<ActiveRecording> Engine::end_recording() {
    if (!active_) {
        key_test_pending_.reset();
        return std::nullopt;
    }
    ActiveRecording rec = std::move(*active_);
    // Needed after the move, since a moved-from optional still counts as filled and would block
    // the next start.
    active_.reset();
    recording_flag = false;
    hands_free_flag = false;
    refresh_key_swallowing();
    return rec;
}

void Engine::on_finish() {
    auto ended = end_recording();
    if (!ended) return;
    ActiveRecording rec = std::move(*ended);
    CaptureResult capture = mic_.stop_capture();
    core::road_mark(core::RoadMark::CaptureStopped);

    switch (finish_verdict(rec.listening_shown, capture)) {
        case FinishVerdict::TooShort:
            set_zib_phase(*needs_, ZibPhase::Idle);
            surface_.chip->hide_chip();
            return;
        case FinishVerdict::Silent: {
            // The privacy setting is queried only when the device wasn't lost.
            MicProblem kind = silence_kind(capture.lost, !capture.lost && mic_blocked_by_privacy());
            core::log_line("zib: no sound from " + core::log_safe(capture.mic) + " (" +
                           std::string(mic_problem_log_name(kind)) + ")");
            set_zib_phase(*needs_, ZibPhase::Idle);
            show_mic_problem(needs_, surface_, kind, true);
            return;
        }
        case FinishVerdict::Good:
            break;
    }

    needs_->emit("main", "mic-problem", core::Json(nullptr));
    surface_.chip->set_chip_state(surface::ChipState::Tidying, std::nullopt);
    set_zib_phase(*needs_, ZibPhase::Tidying);
    if (rec.hands_free)
        settings::modify_config([](settings::Config& c) {
            // True comes back only the first time, when the setting really changes.
            if (c.usedHandsFree) return false;
            c.usedHandsFree = true;
            return true;
        });
    // Set before the job is sent. Set afterwards, it could overwrite the clearing by a fast job
    // and stay true, and no later start would be accepted.
    pipeline_busy = true;
    // Started with the first good recording and reused for later ones.
    if (!pipeline_) pipeline_ = start_pipeline_thread();
    pipeline_.send([needs = needs_, run = run_, capture = std::move(capture), rec = std::move(rec)]() mutable {
        run(std::move(capture), std::move(rec.app), std::move(rec.focus));
        // Idle is set before busy is cleared. The other way round, a new start could slip in
        // between and have its phase overwritten.
        set_zib_phase(*needs, ZibPhase::Idle);
        pipeline_busy = false;
    });
    key_test_pending_.reset();
}

void Engine::on_cancel(bool quiet) {
    auto ended = end_recording();
    if (!ended) return;
    const ActiveRecording& rec = *ended;
    set_zib_phase(*needs_, ZibPhase::Idle);
    // Stops the microphone; the capture it returns is dropped.
    mic_.stop_capture();
    // A recording whose chip never appeared has nothing to announce as cancelled.
    if (quiet || !rec.listening_shown) {
        surface_.chip->hide_chip();
    } else {
        surface_.chip->set_chip_state(surface::ChipState::Cancelled, std::nullopt);
        hide_chip_after(surface_.chip, 700ms);
    }
    key_test_pending_.reset();
}

void Engine::tick() {
    const core::MonoTime now = core::mono_now();
    if (active_ && !active_->listening_shown && core::elapsed_between(active_->started_at, now) >= kListeningDelay) {
        // Makes this block run once per recording: one started at 1000 ms switches on the first
        // pass at 1250 ms or later.
        active_->listening_shown = true;
        // The marker key pair is sent only when right Alt is the hotkey, and only once the hold
        // has passed the delay.
        if (hotkey_vk.load() == platform::kKeyRightAlt) {
            static constexpr std::array<platform::KeyEvent, 2> kMarker{
                {{static_cast<std::uint16_t>(platform::kKeyMarker), false},
                 {static_cast<std::uint16_t>(platform::kKeyMarker), true}}};
            output::send_key_events(kMarker);
        }
        surface_.chip->place_chip(active_->focus.caret, surface::ChipState::Listening, std::nullopt);
        needs_->emit("main", "key-test", core::Json("held"));
    }
    if (active_ && active_->listening_shown) surface_.chip->chip_level(mic_.level());
    // Reached when the start was turned away for want of a model, so the key test still gets its
    // answer.
    if (key_test_pending_ && core::elapsed_between(*key_test_pending_, now) >= kListeningDelay) {
        needs_->emit("main", "key-test", core::Json("held"));
        key_test_pending_.reset();
    }
}

void engine_loop(std::shared_ptr<EngineNeeds> needs, surface::Surface surface, KeyEventReceiver receiver,
                 PipelineRun run) {
    Engine engine(std::move(needs), std::move(surface), start_mic_thread(), std::move(run));
    for (;;) {
        KeyEvent event;
        // Stays like this when the blocking recv returns nothing, which ends the loop.
        core::RecvStatus status = core::RecvStatus::Disconnected;
        if (engine.ticks_due()) {
            status = receiver.recv_until(std::chrono::steady_clock::now() + kLoopDeadline, event);
        } else if (auto next = receiver.recv()) {
            // Nothing records and no key test waits: a pass would do nothing, so none runs until a key comes.
            event = *next;
            status = core::RecvStatus::Value;
        }
        if (status == core::RecvStatus::Disconnected) break;
        // A timeout goes on to the tick; an event goes on only if handle asked for it.
        if (status == core::RecvStatus::Value && !engine.handle(event)) continue;
        engine.tick();
    }
}

void spawn_engine_thread(std::shared_ptr<EngineNeeds> needs, surface::Surface surface, KeyEventReceiver receiver,
                         PipelineRun run) {
    // Shared so that the lambda can be copied; the thread body runs once and moves the receiver
    // out.
    auto shared = std::make_shared<KeyEventReceiver>(std::move(receiver));
    auto started = core::start_detached(
        "engine", [needs = std::move(needs), surface = std::move(surface), shared, run = std::move(run)] {
            engine_loop(needs, surface, std::move(*shared), run);
        });
    if (!started) {
        std::fprintf(stderr, "engine thread: %s\n", started.error().c_str());
        std::abort();
    }
}

void keep_engine_sender(KeyEventSender sender) {
    std::lock_guard lock(g_notice_sender_lock);
    // The first sender wins; later ones are dropped until the slot has been emptied.
    if (!g_notice_sender) g_notice_sender = std::move(sender);
}

void start_hands_free_zib() {
    std::lock_guard lock(g_notice_sender_lock);
    // Takes the same queue as the keys, so on_start applies its usual gate. Before a sender is
    // kept, this does nothing.
    if (g_notice_sender) g_notice_sender->send(KeyEvent{KeyEvent::Kind::Start, true, 0});
}

}  // namespace tovik::dictation
