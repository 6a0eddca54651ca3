#include "platform/linux/audio_pulse.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <memory>

namespace tovik::platform::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr auto kListTimeout = std::chrono::seconds(2);

struct MainloopFree {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextClose {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct OperationUnref {
    void operator()(pa_operation* o) const {
        pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};
using Mainloop = std::unique_ptr<pa_mainloop, MainloopFree>;
using Context = std::unique_ptr<pa_context, ContextClose>;
using Operation = std::unique_ptr<pa_operation, OperationUnref>;

// Runs one iteration of the loop, waiting at most until `deadline`. False when the loop failed or
// the deadline has passed.
bool iterate_until(pa_mainloop* loop, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

struct SourceList {
    std::vector<std::string> names;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    if (eol != 0 || !info) return;
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    auto* list = static_cast<SourceList*>(userdata);
    if (info->description && *info->description)
        list->names.emplace_back(info->description);
    else if (info->name)
        list->names.emplace_back(info->name);
}

std::string reason(pa_context* context, const char* fallback) {
    int err = pa_context_errno(context);
    return err != PA_OK ? pa_strerror(err) : fallback;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> PulseAudio::input_device_names() {
    Mainloop loop(pa_mainloop_new());
    if (!loop) return std::unexpected(std::string("couldn't reach the sound server (out of memory)"));
    Context context(pa_context_new(pa_mainloop_get_api(loop.get()), "Tovik"));
    if (!context) return std::unexpected(std::string("couldn't reach the sound server (out of memory)"));

    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected("couldn't reach the sound server (" + reason(context.get(), "connection failed") + ")");
    auto deadline = Clock::now() + kConnectTimeout;
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return std::unexpected("couldn't reach the sound server (" +
                                   reason(context.get(), "connection failed") + ")");
        if (!iterate_until(loop.get(), deadline))
            return std::unexpected(std::string("couldn't reach the sound server (timed out)"));
    }

    SourceList list;
    Operation op(pa_context_get_source_info_list(context.get(), on_source, &list));
    if (!op)
        return std::unexpected("couldn't list the microphones (" + reason(context.get(), "request failed") + ")");
    deadline = Clock::now() + kListTimeout;
    while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
            return std::unexpected("couldn't list the microphones (" + reason(context.get(), "connection lost") + ")");
        if (!iterate_until(loop.get(), deadline))
            return std::unexpected(std::string("couldn't list the microphones (timed out)"));
    }
    if (pa_operation_get_state(op.get()) != PA_OPERATION_DONE)
        return std::unexpected("couldn't list the microphones (" + reason(context.get(), "request failed") + ")");
    return std::move(list.names);
}

}  // namespace tovik::platform::linux_desktop
