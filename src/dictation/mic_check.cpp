/*
 * Runs a microphone check on a thread of its own and feeds its level to the page. start_mic_check
 * stops any earlier check, starts the thread and blocks on a reply channel until the microphone
 * has opened or failed. A second channel carries the stop the other way. Its sender and a future
 * for the thread's end go into a mutex-guarded slot once the open has succeeded.
 */
#include "dictation/mic_check.h"

#include <cmath>
#include <future>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/mono_clock.h"
#include "core/process_state.h"
#include "core/tasks.h"
#include "dictation/audio.h"
#include "core/channel.h"

namespace tovik::dictation {

namespace {

using namespace std::chrono_literals;
struct StopMessage {};
using Reply = std::expected<std::string, std::string>;

// The running check: where its stop goes, and when it has ended.
struct RunningCheck {
    core::Sender<StopMessage> stop;
    std::shared_future<void> ended;
};
std::mutex g_slot_lock;
// A check that ended at its time limit stays here until the next stop takes it out.
std::optional<RunningCheck> g_slot;

// Made ready as the check's thread lets go of the check, however its body ends.
struct EndedSignal {
    std::promise<void> ended;
    ~EndedSignal() { ended.set_value(); }
};

core::Json level_payload(float level) {
    core::Json out = core::Json::object();
    // JSON has no NaN or infinity, so such a level goes out as null.
    out["level"] = std::isfinite(level) ? core::Json(level) : core::Json(nullptr);
    return out;
}

void mic_check_thread(PageEvents& pages, const std::string& mic, core::Receiver<StopMessage> stop,
                      core::Sender<Reply> reply) {
    MicThread thread = start_mic_thread();
    auto started = thread.start_capture(mic);
    if (!started) {
        core::log_line("mic check: " + core::log_safe(started.error().text));
        reply.send(std::unexpected(std::string(mic_problem_text(started.error().kind))));
        return;
    }
    reply.send(!mic.empty() ? mic : default_input_name().value_or(""));
    const core::MonoTime begun = core::mono_now();
    for (;;) {
        if (core::elapsed_between(begun, core::mono_now()) >= kMicCheckLimit) break;
        StopMessage message;
        auto status = stop.recv_until(std::chrono::steady_clock::now() + 50ms, message);
        // Any outcome but a timeout ends the check. The wait also paces the loop: 120 s in turns
        // of 50 ms gives at most about 2400 level events.
        if (status != core::RecvStatus::Timeout) break;
        pages.emit("main", "mic-level", level_payload(thread.level()));
    }
    thread.stop_capture();
    pages.emit("main", "mic-level", level_payload(0.0f));
}

}  // namespace

std::expected<std::string, std::string> start_mic_check(std::shared_ptr<PageEvents> pages, const std::string& mic) {
    stop_mic_check();
    auto [stop_sender, stop_receiver] = core::make_channel<StopMessage>();
    auto [reply_sender, replies] = core::make_channel<Reply>();
    // The closure is const when called; behind a shared pointer the receiver can still be moved
    // out of it.
    auto stop_rx = std::make_shared<core::Receiver<StopMessage>>(std::move(stop_receiver));
    auto signal = std::make_shared<EndedSignal>();
    // Taken before signal moves into the closure, which leaves the local pointer null.
    std::shared_future<void> ended = signal->ended.get_future().share();
    auto started = core::start_detached(
        "mic check", [pages, mic, stop_rx, signal = std::move(signal), reply = std::move(reply_sender)] {
            mic_check_thread(*pages, mic, std::move(*stop_rx), reply);
        });
    if (!started) return std::unexpected(started.error());
    auto answer = replies.recv();
    if (!answer) return std::unexpected(std::string("receiving on a closed channel"));
    if (!*answer) return std::unexpected(answer->error());
    {
        std::lock_guard lock(g_slot_lock);
        g_slot = RunningCheck{std::move(stop_sender), std::move(ended)};
    }
    return **answer;
}

namespace {

std::optional<RunningCheck> take_running_check() {
    std::optional<RunningCheck> running;
    std::lock_guard lock(g_slot_lock);
    // Swapping under the lock hands the check to one caller and empties the slot; sending and
    // waiting then happen unlocked.
    running.swap(g_slot);
    return running;
}

// A fresh process runs no check: the running one stops, and its thread has let go of it on return.
[[maybe_unused]] const bool kNoCheckRuns = core::register_process_state(core::ProcessState::Threads, [] {
    if (auto running = take_running_check()) {
        // Sent before the wait, which could otherwise last until the time limit.
        running->stop.send(StopMessage{});
        running->ended.wait();
    }
});

}  // namespace

void stop_mic_check() {
    // Doesn't wait for the thread, so its last zero may reach the page after this returns.
    if (auto running = take_running_check()) running->stop.send(StopMessage{});
}

}  // namespace tovik::dictation
