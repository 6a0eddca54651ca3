// tovik-ui-host: serves the embedded pages on 127.0.0.1 with the real command layer behind the page
// bridge, over a loopback transport, so that pages can be tested in a headless browser.
//
//   tovik-ui-host --data DIR [--port P] [--linux-platform] [--test-hooks]
//
// Uses DIR as the data folder (TOVIK_DATA_DIR) and the scripted fake platform (the Linux desktop
// backend with --linux-platform). Binds 127.0.0.1 only (port 0, the default, picks a free one) and
// prints "listening on http://127.0.0.1:PORT/" on standard output once it accepts connections. Ends on
// SIGINT or SIGTERM, and when its parent process ends.
//
// Routes:
//   GET  /PATH                the embedded file at PATH ("/" is "/index.html"), with the page's content
//                             security policy; every page gets <script src="/__tovik/bridge.js"> first
//                             in its head.
//   GET  /__tovik/bridge.js   the page bridge holding the token; only for same-origin requests.
//   POST /__tovik/invoke      {name, args} -> {ok, value}, as the shell answers its page bridge.
//   GET  /__tovik/events      the page's server-sent events (X-Tovik-Stream: its id): first "ready",
//                             then one {handler, event: {event, id, payload}} per event and listener.
//   POST /__tovik/test/emit   {window, event, payload}: sends an event (only with --test-hooks).
//   GET  /__tovik/test/launcher  the fake launcher's calls so far, as a list of texts ("open_folder
//                             <path>", "show_file <path>", ...; only with --test-hooks and the fakes).
// With TOVIK_UI_HOST_GOOGLE set to a loopback origin, the Google connection's token, revoke, Calendar and
// Tasks requests go there; the consent page stays an https address that is only handed to the browser.
// The bridge script is the loopback transport (tests/ui/loopback_bridge.js) followed by the shell's page
// bridge (src/shell/page_bridge.js), so pages get the same window.__TOVIK__ as in the desktop shell.
// Every /__tovik/ request but bridge.js carries the token in X-Tovik-Token; the calling window's label is
// in X-Tovik-Window (default "main"). A request with a wrong Host, a foreign Origin or Referer, a
// Sec-Fetch-Site other than same-origin (any copy of each), or without the token is answered 403.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/wiring.h"
#include "app/commands.h"
#include "core/crypto.h"
#include "core/json.h"
#include "google/client.h"
#include "platform/fake/fakes.h"
#include "platform/platform.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/page_bridge.h"
#include "support/side_windows_fake.h"
#include "updater/check.h"

namespace tovik::ui_host {
namespace {

// Generated from tests/ui/loopback_bridge.js at configure time: `constexpr char kLoopbackBridgeJs[] = ...;`
#include "loopback_bridge_js.inc"

using core::Json;

constexpr std::string_view kTokenPlaceholder = "__TOVIK_BRIDGE_TOKEN__";
constexpr auto kHeartbeat = std::chrono::seconds(2);  // an idle event stream is probed this often

// Stream ids come from the page: 1 to 64 lower-case hexadecimal digits.
bool valid_stream_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Runs every connection on a thread of its own (at most kMaxConnections at once; more wait for one to
// end), so that an idle or slow connection never holds up another. shutdown() waits for all of them.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    static constexpr int kMaxConnections = 512;

    void enqueue(std::function<void()> work) override {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return running_ < kMaxConnections; });
        ++running_;
        std::thread([this, work = std::move(work)] {
            work();
            std::lock_guard done(lock_);
            --running_;
            changed_.notify_all();
        }).detach();
    }

    void shutdown() override {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return running_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int running_ = 0;
};

// The page event streams and their listeners. Thread-safe; emit never waits for a page.
class EventHub {
public:
    struct Listener {
        std::string event;
        std::uint64_t handler = 0;
    };
    struct Stream {
        std::string window;
        std::deque<std::string> queue;                // SSE messages not yet written
        std::map<std::uint64_t, Listener> listeners;  // event id -> listener
    };

    // Registers a stream; false when the id is taken.
    bool open(const std::string& id, std::string window) {
        std::lock_guard lock(mutex_);
        auto stream = std::make_shared<Stream>();
        stream->window = std::move(window);
        return streams_.emplace(id, std::move(stream)).second;
    }

    void close(const std::string& id) {
        std::lock_guard lock(mutex_);
        streams_.erase(id);
    }

    // The event id of the new listener; none when the stream is not one of this window's.
    std::optional<std::uint64_t> listen(const std::string& stream_id, std::string_view window, std::string event,
                                        std::uint64_t handler) {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(stream_id);
        if (it == streams_.end() || it->second->window != window) return std::nullopt;
        std::uint64_t id = next_event_id_++;
        it->second->listeners.emplace(id, Listener{std::move(event), handler});
        return id;
    }

    void unlisten(const std::string& stream_id, std::string_view window, std::string_view event,
                  std::uint64_t event_id) {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(stream_id);
        if (it == streams_.end() || it->second->window != window) return;
        auto listener = it->second->listeners.find(event_id);
        if (listener != it->second->listeners.end() && listener->second.event == event)
            it->second->listeners.erase(listener);
    }

    // Queues the event for every listener of that name on the window's streams. A bad name, or a payload
    // that can't be written, sends nothing.
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) {
        if (!shell::valid_event_name(event)) return;
        std::lock_guard lock(mutex_);
        for (auto& [id, stream] : streams_) {
            if (stream->window != window) continue;
            for (const auto& [event_id, listener] : stream->listeners) {
                if (listener.event != event) continue;
                std::string object;
                try {
                    object = shell::event_object_json(event, event_id, payload);
                } catch (...) {
                    return;
                }
                // Compact JSON holds no line break, so the message is one data line.
                stream->queue.push_back("data: {\"handler\":" + std::to_string(listener.handler) +
                                        ",\"event\":" + object + "}\n\n");
            }
        }
        changed_.notify_all();
    }

    // The next message for the stream, waiting at most `wait`; none on time-out, on stop or when the
    // stream is gone.
    std::optional<std::string> next(const std::string& id, std::chrono::steady_clock::duration wait) {
        std::unique_lock lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (stopping_) return std::nullopt;
            auto it = streams_.find(id);
            if (it == streams_.end()) return std::nullopt;
            if (!it->second->queue.empty()) {
                std::string message = std::move(it->second->queue.front());
                it->second->queue.pop_front();
                return message;
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Stream>> streams_;
    std::uint64_t next_event_id_ = 1;
    bool stopping_ = false;
};

// A page's id argument ("handler", "eventId"): a whole number of at least 1.
std::optional<std::uint64_t> arg_id(const Json& args, std::string_view key) {
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    std::uint64_t id = it->get<std::uint64_t>();
    return id == 0 ? std::nullopt : std::optional(id);
}

// Inserts the bridge script element right after the opening head tag (after the html tag, or at the
// very start, when the page has none).
std::string inject_bridge(std::string page) {
    static constexpr std::string_view kTag = "<script src=\"/__tovik/bridge.js\"></script>";
    auto find_tag = [&page](std::string_view name) -> std::size_t {
        for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
            if (page.size() - at < name.size() + 2) break;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(page[at + 1 + i])) == name[i];
            char after = page[at + 1 + name.size()];
            if (same && (after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r')) {
                auto close = page.find('>', at);
                return close == std::string::npos ? std::string::npos : close + 1;
            }
        }
        return std::string::npos;
    };
    std::size_t at = find_tag("head");
    if (at == std::string::npos) at = find_tag("html");
    if (at == std::string::npos) at = 0;
    page.insert(at, kTag);
    return page;
}

// The application's windows in the host: events go to the pages' event streams; the main window
// and the exit are the browser's business.
class HostWindows : public app::Windows {
public:
    explicit HostWindows(EventHub& hub) : hub_(hub) {}
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) override {
        hub_.emit(window, event, payload);
    }
    void show_main_window() override {}
    void show_tray_install(const std::optional<std::string>&) override {}
    std::optional<bool> main_window_visible() override { return std::nullopt; }
    void exit_program(int) override {}

private:
    EventHub& hub_;
};

class Host {
public:
    Host(shell::AppContext context, bool test_hooks, std::shared_ptr<platform::fake::FakeLauncher> launcher)
        : context_(std::move(context)),
          test_hooks_(test_hooks),
          launcher_(std::move(launcher)),
          app_(std::make_shared<app::App>()) {
        token_ = core::hex_encode(core::random_bytes(32));
        app_->install_windows(std::make_shared<HostWindows>(events_));
        auto screen = std::make_shared<test::NoScreenSideWindows>();
        const auto later = [](std::chrono::milliseconds, std::function<void()>) {};
        app::install_side_surface(app_, screen, later);
        // Every connection on its own thread: idle or slow ones never hold up a page's call.
        server_.new_task_queue = [] { return new ThreadPerConnection(); };
        server_.set_payload_max_length(4 << 20);
        server_.set_tcp_nodelay(true);
        // An idle keep-alive connection holds a worker until it times out, and stop() waits for them.
        server_.set_keep_alive_timeout(1);
        route();
    }

    // Binds 127.0.0.1:port (0 = any free port); the bound port, or -1.
    int bind(int port) {
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else {
            port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
        }
        if (port_ > 0) {
            origin_ = "http://127.0.0.1:" + std::to_string(port_);
            host_ = "127.0.0.1:" + std::to_string(port_);
        }
        return port_;
    }

    // Serves until stop(); returns false when the server could not run.
    bool run() { return server_.listen_after_bind(); }

    void stop() {
        events_.stop();
        server_.stop();
    }

private:
    void route() {
        server_.Get("/__tovik/bridge.js", [this](const httplib::Request& req, httplib::Response& res) {
            if (!same_origin(req)) return forbid(res);
            std::string script(kLoopbackBridgeJs, sizeof kLoopbackBridgeJs - 1);
            const auto at = script.find(kTokenPlaceholder);
            if (at == std::string::npos) return not_found(res);
            script.replace(at, kTokenPlaceholder.size(), token_);
            script += '\n';
            script += shell::page_bridge_script();
            no_store(res);
            res.set_header("Cross-Origin-Resource-Policy", "same-origin");
            res.set_content(script, "text/javascript");
        });
        server_.Post("/__tovik/invoke", [this](const httplib::Request& req, httplib::Response& res) {
            if (!guarded(req)) return forbid(res);
            invoke(req, res);
        });
        server_.Get("/__tovik/events", [this](const httplib::Request& req, httplib::Response& res) {
            if (!guarded(req)) return forbid(res);
            events(req, res);
        });
        server_.Post("/__tovik/test/emit", [this](const httplib::Request& req, httplib::Response& res) {
            if (!test_hooks_) return not_found(res);
            if (!guarded(req)) return forbid(res);
            test_emit(req, res);
        });
        server_.Get("/__tovik/test/launcher", [this](const httplib::Request& req, httplib::Response& res) {
            if (!test_hooks_ || !launcher_) return not_found(res);
            if (!guarded(req)) return forbid(res);
            no_store(res);
            res.set_content(core::json_compact(Json(launcher_->calls())), "application/json");
        });
        server_.Get("/__tovik/.*", [](const httplib::Request&, httplib::Response& res) { not_found(res); });
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            if (!right_host(req)) return forbid(res);
            asset(req, res);
        });
    }

    static void forbid(httplib::Response& res) {
        res.status = 403;
        res.set_content("Forbidden", "text/plain");
    }
    static void not_found(httplib::Response& res) {
        res.status = 404;
        res.set_content("Not found", "text/plain");
    }
    static void bad_request(httplib::Response& res, std::string_view text) {
        res.status = 400;
        res.set_content(std::string(text), "text/plain");
    }
    static void no_store(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

    // The Host header names this server exactly (no other name may rebind to it), and only once.
    bool right_host(const httplib::Request& req) const {
        return req.get_header_value_count("Host") == 1 && req.get_header_value("Host") == host_;
    }

    // Whether every copy of the header (none when not sent) passes `fits`.
    template <typename Fits>
    static bool every_value(const httplib::Request& req, const std::string& name, Fits fits) {
        const std::size_t count = req.get_header_value_count(name);
        for (std::size_t i = 0; i < count; ++i) {
            if (!fits(req.get_header_value(name, i))) return false;
        }
        return true;
    }

    // A request that the browser marks as coming from a page of this origin, or one with no browser
    // marks at all (a local tool): Origin is sent at most once; every Sec-Fetch-Site sent is
    // "same-origin"; every Origin and Referer sent is this origin.
    bool same_origin(const httplib::Request& req) const {
        if (!right_host(req)) return false;
        if (req.get_header_value_count("Origin") > 1) return false;
        if (!every_value(req, "Sec-Fetch-Site", [](const std::string& site) { return site == "same-origin"; })) {
            return false;
        }
        if (!every_value(req, "Origin", [this](const std::string& origin) { return origin == origin_; })) return false;
        return every_value(req, "Referer", [this](const std::string& referer) {
            return referer == origin_ || referer.starts_with(origin_ + "/");
        });
    }

    bool has_token(const httplib::Request& req) const {
        if (req.get_header_value_count("X-Tovik-Token") != 1) return false;
        const std::string given = req.get_header_value("X-Tovik-Token");
        return given.size() == token_.size() && sodium_memcmp(given.data(), token_.data(), token_.size()) == 0;
    }

    bool guarded(const httplib::Request& req) const { return same_origin(req) && has_token(req); }

    static std::string window_of(const httplib::Request& req) {
        return req.has_header("X-Tovik-Window") ? req.get_header_value("X-Tovik-Window") : "main";
    }

    void asset(const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.path == "/" ? "/index.html" : req.path;
        auto served = shell::serve_asset(*context_.assets, path, context_.config.content_security_policy);
        if (!served) return not_found(res);
        if (served->csp) {
            res.set_header("Content-Security-Policy", *served->csp);
            no_store(res);
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        std::string body = path.ends_with(".html") ? inject_bridge(std::move(served->body)) : std::move(served->body);
        res.set_content(body, served->content_type);
    }

    void invoke(const httplib::Request& req, httplib::Response& res) {
        no_store(res);
        auto call = shell::read_page_call(req.body);
        std::string reply = call ? dispatch(std::move(*call), window_of(req), req.get_header_value("X-Tovik-Stream"))
                                 : shell::reject_envelope("Invalid command call");
        // Sent as it is, like the shell's in-process replies: the HTTP library compresses
        // "application/json" with Brotli at its top quality, seconds for a long history.
        res.set_content(reply, "application/json; charset=utf-8");
    }

    // The shell's decision for one call, then the call itself; the reply envelope. Sync commands run one
    // at a time.
    std::string dispatch(shell::PageCall call, const std::string& window, const std::string& stream) {
        switch (context_.permissions.decide(true, window, call.name)) {
            case shell::PermissionTable::Decision::Refused:
                return shell::reject_envelope(shell::PermissionTable::refused_text(call.name));
            case shell::PermissionTable::Decision::Admitted:
                return shell_command(call, window, stream);
            case shell::PermissionTable::Decision::OwnCommand:
                break;
        }
        auto answer = std::make_shared<std::promise<app::InvokeReply>>();
        auto reply = answer->get_future();
        const std::string name = call.name;
        bool handled = false;
        {
            std::lock_guard lock(sync_commands_);
            handled = app::handle_invoke(
                app_, app::InvokeCall{std::move(call.name), std::move(call.args), window,
                                      [answer](app::InvokeReply r) { answer->set_value(std::move(r)); }});
        }
        if (!handled) return shell::reject_envelope(app::command_not_found(name));
        app::InvokeReply r = reply.get();
        return shell::reply_envelope(r.ok, r.json);
    }

    // The shell commands this host runs, as the desktop shell does: subscribing to events. Other
    // admitted shell commands are not run.
    std::string shell_command(const shell::PageCall& call, const std::string& window, const std::string& stream) {
        const bool listen = call.name == shell::kEventListen;
        if (!listen && call.name != shell::kEventUnlisten)
            return shell::reject_envelope(app::command_not_found(call.name));
        auto event = call.args.find("event");
        if (event == call.args.end() || !event->is_string() || !shell::valid_event_name(event->get<std::string>()))
            return shell::reject_envelope(app::invalid_argument(call.name, "event", "invalid event name"));
        if (listen) {
            auto handler = arg_id(call.args, "handler");
            if (!handler) return shell::reject_envelope(app::missing_argument(call.name, "handler"));
            auto id = events_.listen(stream, window, event->get<std::string>(), *handler);
            if (!id) return shell::reject_envelope("No event stream for this page");
            return shell::reply_envelope(true, std::to_string(*id));
        }
        auto id = arg_id(call.args, "eventId");
        if (!id) return shell::reject_envelope(app::missing_argument(call.name, "eventId"));
        events_.unlisten(stream, window, event->get<std::string>(), *id);
        return shell::reply_envelope(true, "null");
    }

    void events(const httplib::Request& req, httplib::Response& res) {
        std::string id = req.get_header_value("X-Tovik-Stream");
        if (!valid_stream_id(id)) return bad_request(res, "X-Tovik-Stream must be 1 to 64 hexadecimal digits");
        if (!events_.open(id, window_of(req))) return bad_request(res, "That event stream is open already");
        no_store(res);
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, id, first](std::size_t, httplib::DataSink& sink) {
                std::string out;
                if (*first) {
                    *first = false;
                    out = "event: ready\ndata: {}\n\n";
                } else {
                    auto message = events_.next(id, kHeartbeat);
                    if (events_.stopping()) {
                        sink.done();
                        return true;
                    }
                    out = message ? std::move(*message) : std::string(": idle\n\n");
                }
                return sink.write(out.data(), out.size());
            },
            [this, id](bool) { events_.close(id); });
    }

    void test_emit(const httplib::Request& req, httplib::Response& res) {
        auto body = core::json_from_slice(req.body);
        if (!body || !body->is_object() || !(*body)["window"].is_string() || !(*body)["event"].is_string())
            return bad_request(res, "A test event is {window, event, payload}");
        const Json payload = body->contains("payload") ? (*body)["payload"] : Json();
        app_->emit((*body)["window"].get<std::string>(), (*body)["event"].get<std::string>(), payload);
        res.status = 204;
    }

    shell::AppContext context_;
    bool test_hooks_;
    std::shared_ptr<platform::fake::FakeLauncher> launcher_;  // none with the Linux platform
    app::AppHandle app_;
    std::string token_;
    EventHub events_;
    std::mutex sync_commands_;
    httplib::Server server_;
    int port_ = -1;
    std::string origin_;
    std::string host_;
};

int usage() {
    std::fputs("usage: tovik-ui-host --data DIR [--port P] [--linux-platform] [--test-hooks]\n", stderr);
    return 2;
}

}  // namespace
}  // namespace tovik::ui_host

int main(int argc, char** argv) {
    using namespace tovik;
    std::string data;
    int port = 0;
    bool linux_platform = false;
    bool test_hooks = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) return ui_host::usage();
            port = static_cast<int>(value);
        } else if (arg == "--linux-platform") {
            linux_platform = true;
        } else if (arg == "--test-hooks") {
            test_hooks = true;
        } else {
            return ui_host::usage();
        }
    }
    if (data.empty()) return ui_host::usage();

    // Stop signals are taken by one thread (below); every other thread keeps them blocked.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ::setenv("TOVIK_DATA_DIR", data.c_str(), 1);
    platform::fake::FakePlatform fakes;
    if (linux_platform) {
        platform::install(platform::make_linux_platform());
    } else {
        fakes.install();
    }
    // The host has no update feed: a check fails at once and never reaches the network.
    updater::set_updater_settings({{}, "", "passive"});
    if (sodium_init() < 0) {
        std::fputs("tovik-ui-host: libsodium did not start\n", stderr);
        return 1;
    }

    auto context = shell::build_app_context(shell::AssetTable::embedded());
    if (!context) {
        std::fprintf(stderr, "tovik-ui-host: %s\n", context.error().c_str());
        return 1;
    }
    if (const char* google = std::getenv("TOVIK_UI_HOST_GOOGLE"); google && *google)
        google::set_google_endpoints_for_tests(google::GoogleEndpoints{"https://consent.google.test", google, google});
    ui_host::Host host(std::move(*context), test_hooks, linux_platform ? nullptr : fakes.launcher);
    int bound = host.bind(port);
    if (bound <= 0) {
        std::fprintf(stderr, "tovik-ui-host: can't listen on 127.0.0.1:%d\n", port);
        return 1;
    }

    std::thread signals([&host, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        host.stop();
    });
    std::printf("listening on http://127.0.0.1:%d/\n", bound);
    std::fflush(stdout);
    bool ran = host.run();
    // Wakes the signal thread when the server ended without a signal; otherwise stays pending, blocked.
    ::kill(::getpid(), SIGTERM);
    signals.join();
    return ran ? 0 : 1;
}
