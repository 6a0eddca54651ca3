/*
 * Lists the microphones of a PulseAudio server and records from one of them. Calls get a shared
 * Connection from connection(), lock its loop, send requests and wait for the callbacks, which run
 * on the loop's own thread. Listings may come from a kept snapshot that server events discard;
 * opening a capture asks the server afresh. A PulseStream passes samples to its sink from the loop
 * thread and holds its connection alive. Two locks are in play: mutex_ guards which connection is
 * current, the loop lock guards what happens on it, and mutex_ is taken first where both are
 * needed.
 */
#include "platform/linux/audio_pulse.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tovik::platform::linux_desktop {

namespace {

// Each limit bounds one wait, not a whole call. A listing waits for two requests in turn, so it
// can take 4 s, after up to 2 s for connecting.
constexpr pa_usec_t kConnectTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kRequestTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kStreamTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

// What went wrong in the sound server's own words, kind Failed.
AudioError failed(const std::string& what) {
    return {AudioError::Kind::Failed, std::string(kBackendErrorPrefix) + what};
}
// The source would not record: it went away between the listing and the start.
AudioError refused() { return {AudioError::Kind::DeviceGone, std::string(kStartRefusedText)}; }

// A copy of what is needed from pa_source_info, whose strings the library lends only for the
// length of the callback.
struct Source {
    std::string pa_name;
    std::string display;  // description, else the source name
    pa_sample_spec format{};
    pa_channel_map map{};
};

// A sink's monitor, by the server's link or by its device class (some servers give only the class).
bool is_monitor(const pa_source_info& info) {
    if (info.monitor_of_sink != PA_INVALID_INDEX) return true;
    const char* device_class = info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_DEVICE_CLASS) : nullptr;
    return device_class && std::string_view(device_class) == "monitor";
}

struct SourceSnapshot {
    std::vector<Source> inputs;  // in the server's order, monitors left out
    std::string default_source;  // the server's default source name (may be a monitor, then unused)
};

}  // namespace

// The threaded main loop and its context. Every use of the context happens with the loop locked.
struct PulseAudio::Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // The sources as last listed, kept while the server tells of every change to its sources and
    // defaults (a subscription): a listing then asks the server nothing. All under the loop lock.
    bool subscribed = false;
    // Lets current_sources() notice an event that arrived while its request was under way, when
    // `listed` may be empty already and resetting it leaves no trace.
    std::uint64_t changes = 0;  // source and server events heard so far
    std::optional<SourceSnapshot> listed;

    // Stopping the thread comes first: no callback can then run on a half-closed context, and the
    // context can be used without the lock. The loop is freed last because the context works
    // through its API. The last reference must be let go with the loop unlocked and outside its
    // own thread, as stopping waits for that thread. Also handles a connection that connect() left
    // half made, with null members.
    ~Connection() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    // The context's last error in words, or `fallback` when it has none, as after a request that
    // simply got no answer.
    std::string reason(const char* fallback) const {
        int err = context ? pa_context_errno(context) : PA_OK;
        return err != PA_OK ? pa_strerror(err) : fallback;
    }

    // Stricter than PA_CONTEXT_IS_GOOD, which also holds while the context is still connecting.
    bool good() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }

    // With the loop locked: waits until `done` or `timeout` has passed; false on time-out.
    bool wait(const std::function<bool()>& done, pa_usec_t timeout) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool fired = false;
        } timer{loop};
        // The time event wakes the loop below even when the server stays silent.
        // pa_threaded_mainloop_wait lets go of the lock while it sleeps, so callbacks can run and
        // change the shared state meanwhile.
        pa_time_event* event = pa_context_rttime_new(
            context, pa_rtclock_now() + timeout,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
                auto* t = static_cast<Timer*>(userdata);
                t->fired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop);
        // Asked once more, so an answer that came together with the time-out still counts.
        bool ok = done();
        // Must happen before returning: the event points at `timer`, which lives on this stack
        // frame.
        if (event) pa_threaded_mainloop_get_api(loop)->time_free(event);
        return ok;
    }

    // With the loop locked: waits for an operation; false on time-out or failure.
    bool finish(pa_operation* op, pa_usec_t timeout) {
        // The library returns null when it couldn't even send the request.
        if (!op) return false;
        bool ok = wait(
            [&] {
                // A lost context also ends the wait, so a server that goes away doesn't cost the
                // full time-out.
                return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                       !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
            },
            timeout);
        ok = ok && pa_operation_get_state(op) == PA_OPERATION_DONE;
        // After a time-out the callback could still come and write to the caller's local data;
        // cancelling prevents that.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

    // With the loop locked: the server's sources and default source.
    std::expected<SourceSnapshot, std::string> snapshot() {
        // Lives on the stack while callbacks write to it, so neither request may outlive this
        // function.
        struct Lists {
            pa_threaded_mainloop* loop;
            std::vector<Source> inputs;
            std::string default_source;
        } lists{loop, {}, {}};
        pa_operation* server = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* l = static_cast<Lists*>(userdata);
                if (info && info->default_source_name) l->default_source = info->default_source_name;
                pa_threaded_mainloop_signal(l->loop, 0);
            },
            &lists);
        pa_operation* sources = pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto* l = static_cast<Lists*>(userdata);
                // A speaker's monitor records whatever plays: never a microphone.
                if (eol == 0 && info && !is_monitor(*info)) {
                    Source s;
                    s.pa_name = info->name ? info->name : "";
                    s.display = info->description && *info->description ? info->description : s.pa_name;
                    s.format = info->sample_spec;
                    s.map = info->channel_map;
                    l->inputs.push_back(std::move(s));
                }
                pa_threaded_mainloop_signal(l->loop, 0);
            },
            &lists);
        // Both are finished before either result is looked at. Returning after the first failure
        // would leave the other request running with a pointer to `lists`. The requests were sent
        // together, so the second wait is usually short.
        bool sources_ok = finish(sources, kRequestTimeout);
        bool server_ok = finish(server, kRequestTimeout);
        if (!sources_ok || !server_ok) return std::unexpected(reason("timed out"));
        SourceSnapshot out;
        out.inputs = std::move(lists.inputs);
        out.default_source = std::move(lists.default_source);
        return out;
    }

    // With the loop locked: asks the server to tell of every change to its sources and its defaults;
    // until it has agreed, listings are not kept.
    void subscribe() {
        // Set before subscribing, so that no event can arrive without a callback to count it.
        pa_context_set_subscribe_callback(
            context,
            [](pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
                auto* self = static_cast<Connection*>(userdata);
                ++self->changes;
                self->listed.reset();
            },
            this);
        pa_operation* op = pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            [](pa_context*, int success, void* userdata) {
                if (success) static_cast<Connection*>(userdata)->subscribed = true;
            },
            this);
        // Gives up only our reference; the request goes on and its callback sets `subscribed`
        // later. Nobody waits for it, so a server that refuses merely makes each listing ask anew.
        if (op) pa_operation_unref(op);
    }

    // With the loop locked: the sources as the server has them, from the kept listing when nothing
    // changed since it was made.
    std::expected<SourceSnapshot, std::string> current_sources() {
        if (subscribed && listed) return *listed;
        // snapshot() releases the lock while waiting, so events can come in. If `changes` goes
        // from 4 to 5 meanwhile, the caller still gets the answer, but the next listing asks
        // again.
        const std::uint64_t before = changes;
        auto snap = snapshot();
        // A change heard while the answer was on its way may not be in it: not kept.
        if (snap && subscribed && changes == before) listed = *snap;
        return snap;
    }
};

namespace {

// Falls back to the first input when the server's default isn't among them, as when it is a
// monitor; null when there are no inputs. The pointer leads into `snap` and is valid only as long
// as that is.
const Source* default_source(const SourceSnapshot& snap) {
    for (const auto& s : snap.inputs)
        if (s.pa_name == snap.default_source) return &s;
    return snap.inputs.empty() ? nullptr : &snap.inputs.front();
}

// A started record stream. Its callbacks run on the main loop's thread with the loop locked.
class PulseStream : public CaptureStream {
public:
    PulseStream(std::shared_ptr<PulseAudio::Connection> connection, std::shared_ptr<CaptureSink> sink, std::string name,
                pa_sample_spec format)
        : connection_(std::move(connection)), sink_(std::move(sink)), name_(std::move(name)), spec_(format) {}

    // Takes the loop lock itself and clears the callbacks under it, so none can reach this object
    // afterwards. The unlock comes before the members are destroyed: connection_ may be the last
    // reference, and its destructor stops the loop.
    ~PulseStream() override {
        if (!stream_) return;
        pa_threaded_mainloop_lock(connection_->loop);
        closing_ = true;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        pa_threaded_mainloop_unlock(connection_->loop);
    }

    std::string device_name() const override { return name_; }
    std::uint32_t rate() const override { return spec_.rate; }

    // With the loop locked: connects to the source and waits until it records.
    std::expected<void, AudioError> start(const Source& source) {
        stream_ = pa_stream_new(connection_->context, "Tovik dictation", &spec_, &source.map);
        if (!stream_)
            return std::unexpected(
                failed("couldn't make a record stream (" + connection_->reason("out of memory") + ")"));
        // Set before connecting, since on_state is what wakes the wait below.
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // Only maxlength and fragsize matter for recording; -1 leaves a value to the server. At
        // 48000 Hz with two float channels, 10 ms are 480 frames of 8 bytes, so 3840.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec_));
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // ADJUST_LATENCY has the server fit the source's latency to the fragment size. DONT_MOVE
        // keeps the stream from being moved to another source, so losing the microphone ends the
        // stream and on_state can report it.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source.pa_name.c_str(), &attr, flags) < 0)
            return std::unexpected(refused());
        bool started = connection_->wait(
            [&] {
                auto state = pa_stream_get_state(stream_);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            },
            kStreamTimeout);
        if (!started) return std::unexpected(failed("the microphone didn't start (timed out)"));
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(refused());
        // From here on a failure goes to the sink; before this, start() returns it and on_state
        // stays quiet, so it isn't reported twice.
        ready_ = true;
        return {};
    }

private:
    // Signals on each state change, for start()'s wait. `gone_` lets the sink hear of a lost
    // device once, even if both FAILED and TERMINATED were seen.
    static void on_state(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        pa_threaded_mainloop_signal(self->connection_->loop, 0);
        auto state = pa_stream_get_state(s);
        if (self->ready_ && !self->closing_ && !self->gone_ &&
            (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            self->gone_ = true;
            self->sink_->on_error(AudioError{AudioError::Kind::DeviceGone, std::string(kDeviceGoneText)});
        }
    }

    // Empties the stream's buffer. No data with a nonzero size is a hole in the recording: it is
    // dropped without telling the sink. A size of 0 means nothing was there, and then
    // pa_stream_drop must not be called. Samples are interleaved: 3840 bytes are 960 floats, or
    // 480 frames of two channels.
    static void on_read(pa_stream* s, std::size_t, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (data) {
                std::span<const float> samples(static_cast<const float*>(data), bytes / sizeof(float));
                self->sink_->on_samples(samples, self->spec_.channels);
            }
            pa_stream_drop(s);
        }
    }

    // Keeps the loop and context alive for this stream even after PulseAudio has forgotten the
    // connection.
    std::shared_ptr<PulseAudio::Connection> connection_;
    std::shared_ptr<CaptureSink> sink_;
    std::string name_;
    pa_sample_spec spec_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
    bool closing_ = false;
    bool gone_ = false;
};

// Locks the loop for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

PulseAudio::PulseAudio() = default;
PulseAudio::~PulseAudio() = default;

// Returns the current connection or makes a new one. mutex_ stays held while connecting, so other
// callers wait for the outcome instead of connecting too. Attempt::Recording ignores the retry
// wait, so starting a recording does try the server.
std::expected<std::shared_ptr<PulseAudio::Connection>, std::string> PulseAudio::connection(Attempt attempt) {
    std::lock_guard guard(mutex_);
    if (connection_) {
        LoopLock lock(connection_->loop);
        if (connection_->good()) return connection_;
    }
    connection_.reset();
    // A listing soon after a failed attempt fails the same way without trying again.
    const auto now = std::chrono::steady_clock::now();
    if (attempt == Attempt::Listing && last_failure_ && now < retry_at_) return std::unexpected(*last_failure_);
    auto made = connect();
    if (made) {
        last_failure_.reset();
        retry_wait_ = kFirstRetryWait;
        connection_ = *made;
        return made;
    }
    // After a success the first failure holds listings back for kFirstRetryWait, the next for
    // twice that, then four times, up to kLongestRetryWait. The time counts from before the
    // attempt, so a slow failure uses up part of it.
    last_failure_ = made.error();
    retry_at_ = now + retry_wait_;
    retry_wait_ = std::min(retry_wait_ * 2, kLongestRetryWait);
    return made;
}

std::expected<std::shared_ptr<PulseAudio::Connection>, std::string> PulseAudio::connect() {
    auto conn = std::make_shared<Connection>();
    conn->loop = pa_threaded_mainloop_new();
    if (!conn->loop) return std::unexpected(std::string("out of memory"));
    conn->context = pa_context_new(pa_threaded_mainloop_get_api(conn->loop), "Tovik");
    if (!conn->context) return std::unexpected(std::string("out of memory"));
    // No lock is needed up to pa_threaded_mainloop_start, as the loop's thread doesn't run yet.
    pa_context_set_state_callback(
        conn->context,
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        conn->loop);
    // NOAUTOSPAWN: a server that isn't running is reported as a failure, not started by us.
    if (pa_context_connect(conn->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(conn->reason("connection failed"));
    if (pa_threaded_mainloop_start(conn->loop) < 0) return std::unexpected(std::string("couldn't start its thread"));
    {
        // The lock's scope ends before `conn` is destroyed on the error returns, as Connection's
        // destructor needs the loop unlocked.
        LoopLock lock(conn->loop);
        bool settled = conn->wait(
            [&] {
                auto state = pa_context_get_state(conn->context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            kConnectTimeout);
        if (!settled) return std::unexpected(std::string("timed out"));
        if (!conn->good()) return std::unexpected(conn->reason("connection failed"));
        conn->subscribe();
    }
    return conn;
}

// Compares first, because another thread may already have put a new connection in place. Call it
// without the loop lock: connection() takes mutex_ and then the loop lock, so the opposite order
// could deadlock.
void PulseAudio::forget(const std::shared_ptr<Connection>& broken) {
    std::lock_guard guard(mutex_);
    if (connection_ == broken) connection_.reset();
}

std::expected<std::vector<std::string>, AudioError> PulseAudio::input_device_names() {
    auto conn = connection(Attempt::Listing);
    if (!conn)
        return std::unexpected(
            AudioError{AudioError::Kind::Failed, "couldn't reach the sound server (" + conn.error() + ")"});
    std::expected<SourceSnapshot, std::string> snap;
    {
        LoopLock lock((*conn)->loop);
        snap = (*conn)->current_sources();
    }
    if (!snap) {
        forget(*conn);
        return std::unexpected(
            AudioError{AudioError::Kind::Failed, "couldn't list the microphones (" + snap.error() + ")"});
    }
    std::vector<std::string> names;
    // Two sources with the same description give the same name twice; open_capture takes the first
    // of them.
    for (const auto& s : snap->inputs) names.push_back(s.display);
    return names;
}

// None both when there is no microphone and when the server can't be asked; callers can't tell
// these apart.
std::optional<std::string> PulseAudio::default_input_name() {
    auto conn = connection(Attempt::Listing);
    if (!conn) return std::nullopt;
    std::expected<SourceSnapshot, std::string> snap;
    {
        LoopLock lock((*conn)->loop);
        snap = (*conn)->current_sources();
    }
    if (!snap) {
        forget(*conn);
        return std::nullopt;
    }
    const Source* def = default_source(*snap);
    if (!def) return std::nullopt;
    return def->display;
}

std::expected<std::unique_ptr<CaptureStream>, AudioError> PulseAudio::open_capture(const std::string& device,
                                                                                   std::shared_ptr<CaptureSink> sink) {
    auto conn = connection(Attempt::Recording);
    if (!conn) return std::unexpected(failed("couldn't reach the sound server (" + conn.error() + ")"));
    std::unique_ptr<PulseStream> stream;
    std::optional<AudioError> error;
    bool broken = false;
    {
        LoopLock lock((*conn)->loop);
        // Goes past the kept listing, so the source is chosen from what the server has now.
        auto snap = (*conn)->snapshot();
        if (!snap) {
            error = failed("couldn't list the microphones (" + snap.error() + ")");
            broken = true;
        } else {
            const Source* source = nullptr;
            if (!device.empty())
                for (const auto& s : snap->inputs)
                    if (s.display == device) {
                        source = &s;
                        break;
                    }
            // An empty `device` and a name no longer listed both end here, with the default
            // source.
            if (!source) source = default_source(*snap);
            if (!source) {
                error = AudioError{AudioError::Kind::NoDevice, std::string(kNoMicrophoneText)};
            } else {
                // Asks for the source's own rate and channel count, changing only the sample type
                // to float. The fallback of 16000 Hz mono serves when the server's figures aren't
                // valid, such as 0 channels.
                pa_sample_spec format{PA_SAMPLE_FLOAT32LE, source->format.rate, source->format.channels};
                if (!pa_sample_spec_valid(&format)) format = {PA_SAMPLE_FLOAT32LE, 16000, 1};
                Source chosen = *source;
                // The map must have as many channels as the format or the stream can't be made;
                // they can differ after the fallback above.
                if (chosen.map.channels != format.channels)
                    pa_channel_map_init_auto(&chosen.map, format.channels, PA_CHANNEL_MAP_DEFAULT);
                stream = std::make_unique<PulseStream>(*conn, std::move(sink), chosen.display, format);
                auto started = stream->start(chosen);
                if (!started) error = started.error();
            }
        }
    }
    // Only a failed listing counts against the connection. A missing microphone or a stream that
    // didn't start leaves it in use.
    if (broken) forget(*conn);
    if (error) {
        stream.reset();  // closes under the loop lock, which it takes itself
        return std::unexpected(std::move(*error));
    }
    return stream;
}

}  // namespace tovik::platform::linux_desktop
