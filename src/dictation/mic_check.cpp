#include "dictation/mic_check.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/mono_clock.h"
#include "core/tasks.h"
#include "dictation/audio.h"
#include "core/channel.h"

namespace tovik::dictation {

namespace {

using namespace std::chrono_literals;
struct StopMessage {};
using Reply = std::expected<std::string, std::string>;

std::mutex g_slot_lock;
std::optional<core::Sender<StopMessage>> g_slot;

core::Json level_payload(float level) {
    core::Json out = core::Json::object();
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
    auto stop_rx = std::make_shared<core::Receiver<StopMessage>>(std::move(stop_receiver));
    auto started = core::start_detached("mic check", [pages, mic, stop_rx, reply = std::move(reply_sender)] {
        mic_check_thread(*pages, mic, std::move(*stop_rx), reply);
    });
    if (!started) return std::unexpected(started.error());
    auto answer = replies.recv();
    if (!answer) return std::unexpected(std::string("receiving on a closed channel"));
    if (!*answer) return std::unexpected(answer->error());
    {
        std::lock_guard lock(g_slot_lock);
        g_slot = std::move(stop_sender);
    }
    return **answer;
}

void stop_mic_check() {
    std::optional<core::Sender<StopMessage>> sender;
    {
        std::lock_guard lock(g_slot_lock);
        sender.swap(g_slot);
    }
    if (sender) sender->send(StopMessage{});
}

}  // namespace tovik::dictation
