/*
 * Talks to the desktop portal over D-Bus to ask which portals exist, to receive desktop shortcuts
 * as key transitions, and to type through a remote-desktop session. Both long-lived conversations
 * follow one path: push a GMainContext as the thread's default, connect a Portal, make a session
 * through Portal::request, then turn the context until a stop flag is set or the session ends. The
 * shortcuts run on the thread that calls run(); typing has a detached thread that publishes its
 * connection and session under a mutex for send_keys. Stopping sets the flag first and wakes the
 * context second, so a blocked iteration sees it.
 */
#include "platform/linux/portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "core/tasks.h"
#include "platform/key_codes.h"
#include "platform/linux/input_xtest.h"
#include "platform/linux/session_bus.h"
#include "platform/portal_token.h"

namespace tovik::platform::linux_desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto kCallLimit = 5s;          // a method's own answer
constexpr auto kQuickResponse = 30s;     // a request no dialog answers
constexpr auto kDialogResponse = 10min;  // a request the user may be asked about first
constexpr auto kTypingWait = 2s;         // send_keys waits this long for a session still starting

// GDBus takes its timeouts as int milliseconds, so 5s becomes 5000.
int limit_ms(std::chrono::milliseconds limit) { return static_cast<int>(limit.count()); }

// Turns the main context until `done()` or `limit` went by; true when done.
template <class Done>
bool turn_until(GMainContext* context, Done done, std::chrono::milliseconds limit) {
    // A plain bool is enough, because the timer's callback runs inside g_main_context_iteration on
    // this same thread.
    bool timed_out = false;
    // The timer bounds the wait: a blocking iteration returns only when a source is dispatched or
    // the context is woken, so without it a silent portal would hold the loop forever.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!done() && !timed_out) g_main_context_iteration(context, TRUE);
    // Destroying is harmless when the timer has already fired and removed itself; when done() came
    // first, it keeps the callback from writing to a timed_out that no longer exists. The unref
    // then drops the reference from creation.
    g_source_destroy(timer);
    g_source_unref(timer);
    // Asked once more rather than returning !timed_out, so an answer dispatched in the same
    // iteration as the timer still counts.
    return done();
}

// One portal conversation: a private connection whose signals come to the main context of the thread
// that made it (pushed as that thread's default while it lives).
class Portal {
public:
    // What a request's Response said: 0 granted, 1 the user cancelled, 2 other; the results (a{sv}).
    struct Response {
        std::uint32_t code = 2;
        // Callers take this reference over with the Response and release it with free_results,
        // whatever the code says; it may be null.
        GVariant* results = nullptr;  // owned
    };

    // The context must already be the calling thread's default: GDBus delivers a subscription's
    // signals to the context that was the default when it was made, and request() turns this one.
    explicit Portal(GMainContext* context) : context_(context) {}
    // The connection is null when connect() failed or never ran. Closing it explicitly matters
    // because dropping a reference doesn't close it while another holder, such as a send_keys
    // call, still has one.
    ~Portal() {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    // Must succeed before request() is called, which needs both the connection and the sender part
    // of the request paths.
    std::expected<void, std::string> connect() {
        std::string error;
        connection_ = connect_session_bus(error);
        if (!connection_) return std::unexpected(error);
        std::string sender = g_dbus_connection_get_unique_name(connection_);
        // The portal builds request paths from the caller's unique name without its colon and with
        // dots as underscores: ":1.42" becomes "1_42".
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        sender_ = sender;
        return {};
    }

    GDBusConnection* connection() const { return connection_; }

    // A token for a request's or session's handle.
    std::string token() { return "tovik" + std::to_string(::getpid()) + "_" + std::to_string(++tokens_); }

    // Calls `method` of `iface`, whose last argument is the options holding handle_token `token` (the
    // variant `args` is consumed), and waits for the request's Response at most `limit` or until
    // `cancelled()`. Error: the call's own failure, or "no answer".
    template <class Cancelled>
    std::expected<Response, std::string> request(const char* iface, const char* method, GVariant* args,
                                                 const std::string& token, std::chrono::milliseconds limit,
                                                 Cancelled cancelled) {
        // The path is worked out in advance, so it has to match the handle the portal will make:
        // sender "1_42" and token "tovik900_3" give ".../request/1_42/tovik900_3". The same token
        // must therefore stand in the options as handle_token, or the Response goes unheard.
        const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
        struct Waiting {
            bool answered = false;
            Response response;
        } waiting;
        // Subscribed before the call, since a portal may send the Response before the method's own
        // reply has been handled. The callback writes to `waiting` on this stack frame, so each
        // way out below unsubscribes first.
        const guint subscription = g_dbus_connection_signal_subscribe(
            connection_, kPortalBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* w = static_cast<Waiting*>(data);
                // A second Response would overwrite the results already held and leak them; one of
                // another type is ignored and the wait goes on.
                if (w->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
                w->answered = true;
                // "@a{sv}" hands out a new reference, so the results outlive the signal's
                // parameters.
                g_variant_get(parameters, "(u@a{sv})", &w->response.code, &w->response.results);
            },
            &waiting, nullptr);
        GError* error = nullptr;
        // This waits only for the request's handle, at most five seconds, and isn't cut short by
        // `cancelled`; the user's decision comes later in the Response. The returned handle is
        // dropped because the path is already known.
        GVariant* reply = g_dbus_connection_call_sync(connection_, kPortalBusName, kPortalPath, iface, method, args,
                                                      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                      limit_ms(kCallLimit), nullptr, &error);
        if (!reply) {
            g_dbus_connection_signal_unsubscribe(connection_, subscription);
            std::string text = error ? error->message : "unknown";
            if (error) g_error_free(error);
            return std::unexpected(std::string(method) + ": " + text);
        }
        g_variant_unref(reply);
        // `cancelled` is looked at again only after an iteration returns, so whoever sets it must
        // also wake the context.
        turn_until(
            context_, [&] { return waiting.answered || cancelled(); }, limit);
        g_dbus_connection_signal_unsubscribe(connection_, subscription);
        // Timing out and being cancelled give the same error; callers tell them apart by their own
        // stop flag. An answer that came in is returned even when cancelled is true by then.
        if (!waiting.answered) return std::unexpected(std::string(method) + ": no answer");
        return waiting.response;
    }

private:
    GMainContext* context_;
    GDBusConnection* connection_ = nullptr;
    std::string sender_;
    unsigned tokens_ = 0;
};

// The session handle of a CreateSession's results (a string in older portals, an object path in newer).
std::string session_handle_of(GVariant* results) {
    // Null results and a missing handle both give "", which callers treat as no session.
    if (!results) return {};
    const gchar* handle = nullptr;
    // A lookup fails when the value has another type, so the string is tried first and the object
    // path second. "&" borrows from `results`; returning std::string copies it, so the caller may
    // free the results afterwards.
    if (g_variant_lookup(results, "session_handle", "&s", &handle) ||
        g_variant_lookup(results, "session_handle", "&o", &handle))
        return handle;
    return {};
}

// Takes two tokens from the portal's counter: the caller's names the request and must be the one
// passed to request(), while the fresh one names the session. In a new Portal they end in _1 and
// _2. The floating result is consumed by the call.
GVariant* create_session_args(Portal& portal, const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(portal.token().c_str()));
    return g_variant_new("(a{sv})", &options);
}

// Returns a floating dictionary for a "@a{sv}" place in g_variant_new, which takes it over; it
// isn't to be unreferenced by the caller.
GVariant* token_options(const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(&options);
}

void free_results(GVariant* results) {
    if (results) g_variant_unref(results);
}

// The three shortcuts Tovik binds, with what the desktop shows for them (a floating a(sa{sv})).
GVariant* our_shortcuts() {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    auto add = [&](const char* id, const char* description, const char* trigger) {
        // Each shortcut gets a builder of its own; adding it to the outer array by pointer
        // consumes it.
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "description", g_variant_new_string(description));
        // A null trigger leaves the option out, so the desktop gets no suggestion for that
        // shortcut; of the three, just the talk shortcut proposes a key.
        if (trigger) g_variant_builder_add(&options, "{sv}", "preferred_trigger", g_variant_new_string(trigger));
        g_variant_builder_add(&shortcuts, "(sa{sv})", id, &options);
    };
    add(kShortcutTalk, "Talk: hold to dictate", "Alt_R");
    add(kShortcutHandsFree, "Hands-free: start or finish dictating", nullptr);
    add(kShortcutCancel, "Cancel the recording", nullptr);
    return g_variant_builder_end(&shortcuts);
}

// Whether ListShortcuts' results name all three of Tovik's shortcuts.
bool lists_our_shortcuts(GVariant* results) {
    // The lookup gives null both when "shortcuts" is missing and when it has another type, and
    // otherwise a new reference that has to be released below.
    GVariant* listed = results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
    if (!listed) return false;
    bool talk = false, hands_free = false, cancel = false;
    for (gsize i = 0, n = g_variant_n_children(listed); i < n; ++i) {
        const gchar* id = nullptr;
        // The id is borrowed from `listed`, so it is compared before the unref; the shortcut's
        // options are skipped by passing null.
        g_variant_get_child(listed, i, "(&s@a{sv})", &id, nullptr);
        const std::string_view name(id);
        talk = talk || name == kShortcutTalk;
        hands_free = hands_free || name == kShortcutHandsFree;
        cancel = cancel || name == kShortcutCancel;
    }
    g_variant_unref(listed);
    // Other ids and repeated ones change nothing, but a single missing one gives false, and run()
    // then sends all three to be bound. With talk and cancel listed but not hands-free, the answer
    // is false.
    return talk && hands_free && cancel;
}

}  // namespace

// A version of 0 stands for a portal that is absent, failed or didn't answer in time; the causes
// aren't told apart. Blocks for the two questions at most about `limit`, connecting not included.
PortalOffer probe_portals(std::chrono::milliseconds limit) {
    PortalOffer offer;
    std::string error;
    GDBusConnection* connection = connect_session_bus(error);
    if (!connection) return offer;
    // One wait for both questions: a portal that is slow to start holds Tovik's start once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto version_of = [&](const char* iface) -> std::uint32_t {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With a limit of 2000 ms, a first answer after 1500 ms leaves 500 ms for the second
        // question. Once the time is used up the call is skipped, because GDBus reads a timeout of
        // -1 as its default and would wait far longer.
        if (left <= std::chrono::milliseconds::zero()) return 0;
        GVariant* reply =
            g_dbus_connection_call_sync(connection, kPortalBusName, kPortalPath, "org.freedesktop.DBus.Properties",
                                        "Get", g_variant_new("(ss)", iface, "version"), G_VARIANT_TYPE("(v)"),
                                        G_DBUS_CALL_FLAGS_NONE, limit_ms(left), nullptr, nullptr);
        if (!reply) return 0;
        GVariant* value = nullptr;
        // Properties.Get wraps the value in a variant; unpacking gives a reference of its own,
        // released separately from the reply's.
        g_variant_get(reply, "(v)", &value);
        const std::uint32_t version =
            g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
        g_variant_unref(value);
        g_variant_unref(reply);
        return version;
    };
    offer.global_shortcuts = version_of(kGlobalShortcuts);
    offer.remote_desktop = version_of(kRemoteDesktop);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return offer;
}

// --- the talk key as desktop shortcuts ------------------------------------------------------------------

struct PortalShortcutsKeyboard::Impl {
    // Made with the object rather than in run(), so stop() has a context to wake even before run()
    // has begun.
    GMainContext* context = g_main_context_new();
    // Set from another thread and never cleared, so an object serves one run().
    std::atomic<bool> stop{false};
    KeyHandler on_key;
    // Written before the signals are subscribed and read in their callback on the same thread,
    // hence without a lock.
    std::string session;

    ~Impl() { g_main_context_unref(context); }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Guards the borrowed reads below: object path, shortcut id, timestamp and options must be
        // present in that order.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get_child(parameters, 0, "&o", &session);
        g_variant_get_child(parameters, 1, "&s", &id);
        if (self->session != session) return;
        const bool down = std::string_view(member) == "Activated";
        const std::string_view shortcut(id);
        if (shortcut == kShortcutTalk) {
            // Both edges are passed on, since holding to talk needs the release too: Activated
            // gives down = true, Deactivated gives down = false.
            self->on_key(KeyTransition{kKeyTalk, 0, down, false});
        } else if (shortcut == kShortcutHandsFree) {
            // Only the press is reported: this shortcut starts or finishes on a single stroke, so
            // its Deactivated is dropped.
            if (down) self->on_key(KeyTransition{kKeyHandsFree, 0, true, false});
        } else if (shortcut == kShortcutCancel) {
            self->on_key(KeyTransition{kKeyEsc, 0, down, false});
        }
    }
};

PortalShortcutsKeyboard::PortalShortcutsKeyboard() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it. Nothing is stopped or
// waited for, so run() must have returned before the object is destroyed.
PortalShortcutsKeyboard::~PortalShortcutsKeyboard() = default;

// May be called from another thread. The wake-up is remembered by the context, so if run() has
// just checked the flag and is about to block, its next iteration still returns at once.
void PortalShortcutsKeyboard::stop() {
    impl_->stop = true;
    g_main_context_wakeup(impl_->context);
}

// Blocks until stop() or a failure. Ending through stop() is success, even in the middle of a
// request; a refusal, a portal error or a missing session is an error, logged here and returned.
// The SwallowQuery isn't used.
std::expected<void, std::string> PortalShortcutsKeyboard::run(KeyHandler on_key, SwallowQuery) {
    Impl& s = *impl_;
    s.on_key = std::move(on_key);
    // Pushed before the Portal exists, so that its signals arrive on this context.
    g_main_context_push_thread_default(s.context);
    // The inner function gives the early returns one way out: the Portal is destroyed, closing its
    // connection, before the context is popped below.
    auto result = [&]() -> std::expected<void, std::string> {
        Portal portal(s.context);
        if (auto connected = portal.connect(); !connected) return connected;
        auto cancelled = [&] { return s.stop.load(); };
        auto failed = [](const std::string& why) {
            return std::unexpected("the desktop's shortcut portal failed: " + why);
        };

        std::string token = portal.token();
        auto created = portal.request(kGlobalShortcuts, "CreateSession", create_session_args(portal, token), token,
                                      kQuickResponse, cancelled);
        // A request interrupted by stop() comes back as "no answer"; with the flag set this is a
        // normal end and not a portal failure.
        if (!created) return s.stop ? std::expected<void, std::string>{} : failed(created.error());
        s.session = created->code == 0 ? session_handle_of(created->results) : "";
        free_results(created->results);
        if (s.session.empty()) return failed("no session");

        // Activated and Deactivated come for the session once bound; listen before binding (the session
        // is the first argument, an object path, which a match rule's arg0 doesn't take: on_signal
        // compares it).
        const guint activated = g_dbus_connection_signal_subscribe(
            portal.connection(), kPortalBusName, kGlobalShortcuts, "Activated", kPortalPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, &s, nullptr);
        const guint deactivated = g_dbus_connection_signal_subscribe(
            portal.connection(), kPortalBusName, kGlobalShortcuts, "Deactivated", kPortalPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, &s, nullptr);

        // The desktop keeps the shortcuts it bound for Tovik before; asking to bind them again would
        // ask the user again. Only what it doesn't list yet is bound.
        std::expected<void, std::string> outcome;
        token = portal.token();
        auto listed = portal.request(kGlobalShortcuts, "ListShortcuts",
                                     g_variant_new("(o@a{sv})", s.session.c_str(), token_options(token)), token,
                                     kQuickResponse, cancelled);
        bool kept = false;
        // Failing to list isn't fatal: `kept` stays false and the shortcuts are bound as on a
        // first start.
        if (listed) {
            kept = listed->code == 0 && lists_our_shortcuts(listed->results);
            free_results(listed->results);
        } else if (!s.stop) {
            core::log_line("keyboard: the desktop didn't list its shortcuts (" + listed.error() + "); binding them");
        }
        // Binding may put a dialog before the user, so it gets the ten-minute limit and is skipped
        // once the program is stopping.
        if (!s.stop && !kept) {
            token = portal.token();
            auto bound = portal.request(
                kGlobalShortcuts, "BindShortcuts",
                g_variant_new("(o@a(sa{sv})s@a{sv})", s.session.c_str(), our_shortcuts(), "", token_options(token)),
                token, kDialogResponse, cancelled);
            if (!bound) {
                if (!s.stop) outcome = failed(bound.error());
            } else {
                // Any code but 0 counts as not allowed, whether the user cancelled (1) or the
                // portal ended it otherwise (2).
                const bool allowed = bound->code == 0;
                free_results(bound->results);
                if (!allowed)
                    outcome = std::unexpected(std::string("the desktop's shortcuts for Tovik weren't allowed"));
            }
        }
        // Reached with a good outcome only when the shortcuts were kept or have been bound; the
        // loop then delivers on_signal calls until stop() wakes it.
        if (outcome && !s.stop) {
            core::log_line(kept ? "keyboard: the talk key comes as the desktop's shortcut, bound before"
                                : "keyboard: the talk key comes as the desktop's shortcut");
            while (!s.stop) g_main_context_iteration(s.context, TRUE);
        }
        g_dbus_connection_signal_unsubscribe(portal.connection(), activated);
        g_dbus_connection_signal_unsubscribe(portal.connection(), deactivated);
        // From the subscriptions on there are no early returns, so the session is closed after
        // refusals and errors as well. The answer is ignored and waited for at most a second, to
        // keep shutdown short.
        g_dbus_connection_call_sync(portal.connection(), kPortalBusName, s.session.c_str(),
                                    "org.freedesktop.portal.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    limit_ms(1s), nullptr, nullptr);
        return outcome;
    }();
    g_main_context_pop_thread_default(s.context);
    if (!result) core::log_line("keyboard: " + result.error());
    return result;
}

// --- typing through a remote-desktop session ------------------------------------------------------------

struct PortalRemoteDesktopInput::State {
    // Starting moves to Ready, Refused or Failed, and Ready ends in Refused; nothing leads back to
    // Starting, so a session the desktop closes isn't opened again.
    enum class Phase { Starting, Ready, Refused, Failed };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Starting;
    std::string error;
    GDBusConnection* connection = nullptr;  // held while Ready
    std::string session;
    std::atomic<bool> stop{false};
    GMainContext* context = g_main_context_new();
    std::filesystem::path token_file;  // where the permission's handle is kept; empty: nowhere

    ~State() { g_main_context_unref(context); }

    // Ends the Starting phase without a session and wakes a send_keys call that is waiting for it.
    void settle(Phase p, std::string why = {}) {
        std::lock_guard lock(mutex);
        phase = p;
        error = std::move(why);
        changed.notify_all();
    }

    // The thread's body: starts the session, then serves its signals (Closed) until stop.
    void serve(std::uint32_t version) {
        g_main_context_push_thread_default(context);
        {
            // The inner block destroys the Portal, and so closes its connection, while the context
            // is still the thread's default.
            Portal portal(context);
            serve_with(portal, version);
        }
        g_main_context_pop_thread_default(context);
    }

    // What one try at a keyboard session came to.
    struct Attempt {
        // Failed is the starting value, so an early return only has to fill in `error`.
        enum class Outcome { Started, Refused, Failed } outcome = Outcome::Failed;
        std::string error;            // when Failed
        std::string handle;           // the session, when Started (and when made at all)
        bool token_sent = false;      // the kept permission's handle went to the portal (and is spent)
        bool token_at_fault = false;  // failed or refused in a way a handle the portal won't take may cause
        std::optional<std::string> restore_token;  // what Start handed out for the next start
    };

    // Makes a session, selects the keyboard and starts it; with `restore_token` (version 2 and later)
    // the permission the user allowed before is asked for back, and the portal is asked to keep the new
    // one until the user revokes it.
    template <class Cancelled>
    Attempt start_session(Portal& portal, std::uint32_t version, const std::optional<std::string>& restore_token,
                          Cancelled cancelled) {
        Attempt a;
        std::string token = portal.token();
        auto created = portal.request(kRemoteDesktop, "CreateSession", create_session_args(portal, token), token,
                                      kQuickResponse, cancelled);
        if (!created) {
            a.error = created.error();
            return a;
        }
        a.handle = created->code == 0 ? session_handle_of(created->results) : "";
        free_results(created->results);
        if (a.handle.empty()) {
            a.error = "no session";
            return a;
        }

        token = portal.token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(1));  // the keyboard
        // These options are left out below version 2, where permissions aren't kept.
        if (version >= 2) {
            g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));  // until revoked
            if (restore_token)
                g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore_token->c_str()));
        }
        // Noted before the call, so a handle counts as spent even when SelectDevices then fails or
        // times out.
        a.token_sent = version >= 2 && restore_token;
        auto selected =
            portal.request(kRemoteDesktop, "SelectDevices", g_variant_new("(oa{sv})", a.handle.c_str(), &options),
                           token, kQuickResponse, cancelled);
        if (!selected) {
            a.error = selected.error();
            // An error or a timeout may come from the handle, so it is blamed whenever one was
            // given; serve_with then tries again without it.
            a.token_at_fault = restore_token.has_value();
            return a;
        }
        const std::uint32_t select_code = selected->code;
        free_results(selected->results);
        if (select_code != 0) {
            a.outcome = Attempt::Outcome::Refused;
            // Code 1 is the user's own no and must not lead to a second dialog. Code 2 with a
            // handle sets the flag and gets another try; without a handle it is final.
            a.token_at_fault = restore_token && select_code != 1;
            return a;
        }

        token = portal.token();
        auto started = portal.request(kRemoteDesktop, "Start",
                                      g_variant_new("(os@a{sv})", a.handle.c_str(), "", token_options(token)), token,
                                      kDialogResponse, cancelled);
        if (!started) {
            a.error = started.error();
            a.token_at_fault = restore_token.has_value();
            return a;
        }
        // Stays 0 when the results are missing or lack "devices", which the check below treats as
        // no keyboard granted.
        std::uint32_t devices = 0;
        const gchar* next = nullptr;
        if (started->results) {
            g_variant_lookup(started->results, "devices", "u", &devices);
            // `next` points into the results, so it is copied before they are freed; an empty
            // string counts as no handle.
            if (g_variant_lookup(started->results, "restore_token", "&s", &next) && *next) a.restore_token = next;
        }
        const std::uint32_t start_code = started->code;
        free_results(started->results);
        // Success alone isn't enough, as the keyboard's bit must be granted: devices 3 passes,
        // devices 2 is refused even with code 0. With a handle sent, that last case also leads to
        // a new try.
        if (start_code != 0 || !(devices & 1)) {
            a.outcome = Attempt::Outcome::Refused;
            a.token_at_fault = restore_token && start_code != 1;
            // A handle from a start without the keyboard isn't worth keeping; clearing it stops
            // serve_with from saving it.
            a.restore_token.reset();
            return a;
        }
        a.outcome = Attempt::Outcome::Started;
        return a;
    }

    // An empty handle means no session was made, so there is nothing to close. The call's outcome
    // is ignored, with at most a second's wait.
    void close_session(Portal& portal, const std::string& handle) {
        if (handle.empty()) return;
        g_dbus_connection_call_sync(portal.connection(), kPortalBusName, handle.c_str(),
                                    "org.freedesktop.portal.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    limit_ms(1s), nullptr, nullptr);
    }

    void serve_with(Portal& portal, std::uint32_t version) {
        auto cancelled = [&] { return stop.load(); };
        // Returns before the token file is read, so an unreachable bus leaves the kept permission
        // untouched.
        if (auto connected = portal.connect(); !connected) return settle(Phase::Failed, connected.error());
        // From version 2 the permission is kept in the data folder between starts; a handle the portal
        // doesn't take back (spent, revoked, broken) costs one more try that asks the user as at first.
        const bool keeps = version >= 2 && !token_file.empty();
        const std::optional<std::string> stored = keeps ? read_restore_token_file(token_file) : std::nullopt;
        Attempt a = start_session(portal, version, stored, cancelled);
        // Remembered from the first try because `a` is overwritten by the second, which sends no
        // handle; the save below still has to know that the stored one was spent.
        const bool token_sent = a.token_sent;
        if (a.outcome != Attempt::Outcome::Started && a.token_at_fault && !stop) {
            core::log_line("output: the desktop didn't take the kept typing permission back; asking again");
            // The first session is closed before another is requested, so the two don't stand side
            // by side.
            close_session(portal, a.handle);
            a = start_session(portal, version, std::nullopt, cancelled);
        }
        // A handle serves one start: the one Start gave replaces the one sent, and without one nothing is
        // kept. One that never reached the portal (it couldn't be reached, or Tovik is closing) stays.
        if (keeps && (a.restore_token || (token_sent && !stop))) {
            // Sending T1 and receiving T2 stores T2; sending T1 and being refused passes an empty
            // optional. When nothing was sent and nothing received, the file isn't touched.
            if (auto saved = save_restore_token_file(token_file, a.restore_token); !saved)
                core::log_line("output: " + saved.error());
        }
        if (a.outcome == Attempt::Outcome::Failed) return settle(Phase::Failed, a.error);
        if (a.outcome == Attempt::Outcome::Refused) return settle(Phase::Refused);
        const std::string handle = a.handle;

        // Needs no lock: the Closed callback runs in this thread's own iterations.
        bool closed = false;
        const guint subscription = g_dbus_connection_signal_subscribe(
            portal.connection(), kPortalBusName, "org.freedesktop.portal.Session", "Closed", handle.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
                *static_cast<bool*>(data) = true;
            },
            &closed, nullptr);
        {
            std::lock_guard lock(mutex);
            // The extra reference belongs to State. Connection, session and phase change under one
            // lock, so a sender that sees Ready also finds the other two.
            connection = static_cast<GDBusConnection*>(g_object_ref(portal.connection()));
            session = handle;
            phase = Phase::Ready;
            changed.notify_all();
        }
        core::log_line("output: typing through the desktop's remote-desktop session");
        while (!stop && !closed) g_main_context_iteration(context, TRUE);
        g_dbus_connection_signal_unsubscribe(portal.connection(), subscription);
        if (closed) core::log_line("output: the desktop closed the remote-desktop session");
        // Withdrawn under the lock before the Portal closes the connection: later senders get the
        // refusal, while one already sending holds its own reference and at worst gets an error
        // from the closed connection. A normal stop ends in Refused too.
        std::lock_guard lock(mutex);
        if (connection) g_object_unref(connection);
        connection = nullptr;
        phase = Phase::Refused;
        changed.notify_all();
    }
};

// Returns without waiting for the portal or the user, whose answer may take minutes. If the thread
// can't start, the state becomes Failed at once, so send_keys reports the cause instead of
// waiting.
PortalRemoteDesktopInput::PortalRemoteDesktopInput(std::uint32_t version, std::filesystem::path token_file)
    : state_(std::make_shared<State>()) {
    state_->token_file = std::move(token_file);
    auto started = core::start_detached("portal-typing", [state = state_, version] { state->serve(version); });
    if (!started) state_->settle(State::Phase::Failed, started.error());
}

// Doesn't join the thread: its copy of the shared state keeps the context and mutex alive until it
// has seen the flag and finished.
PortalRemoteDesktopInput::~PortalRemoteDesktopInput() {
    state_->stop = true;
    g_main_context_wakeup(state_->context);
}

// Blocks the caller for each event's reply in turn, which keeps presses and releases in order. An
// empty span succeeds once the session is Ready.
std::expected<void, std::string> PortalRemoteDesktopInput::send_keys(std::span<const KeyEvent> events) {
    State& s = *state_;
    GDBusConnection* connection = nullptr;
    std::string session;
    {
        std::unique_lock lock(s.mutex);
        // Waits only while Starting; in the other phases the predicate already holds and the call
        // goes on at once.
        s.changed.wait_for(lock, kTypingWait, [&] { return s.phase != State::Phase::Starting; });
        switch (s.phase) {
            case State::Phase::Starting:
                return std::unexpected(std::string("the desktop hasn't let Tovik type yet"));
            case State::Phase::Refused:
                return std::unexpected(std::string("the desktop didn't let Tovik type"));
            case State::Phase::Failed:
                return std::unexpected("the desktop's remote-desktop portal failed: " + s.error);
            case State::Phase::Ready:
                break;
        }
        // A reference of its own lets the calls below run without the lock, even if the serving
        // thread drops its reference meanwhile.
        connection = static_cast<GDBusConnection*>(g_object_ref(s.connection));
        session = s.session;
    }
    std::expected<void, std::string> outcome;
    for (const auto& event : events) {
        const auto sym = keysym_of_vk(event.vk);
        // A key without a keysym is skipped, and the rest of the events are still sent.
        if (sym == 0) continue;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        GError* error = nullptr;
        // The last argument is the key's state, 1 for a press and 0 for a release; the empty
        // builder becomes an empty options dictionary. Each call may take up to five seconds.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, kPortalBusName, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
            g_variant_new("(oa{sv}iu)", session.c_str(), &options, static_cast<gint32>(sym), event.up ? 0u : 1u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, limit_ms(kCallLimit), nullptr, &error);
        if (!reply) {
            outcome = std::unexpected("the desktop's remote-desktop portal failed: " +
                                      std::string(error ? error->message : "unknown"));
            if (error) g_error_free(error);
            // The first failure ends the batch and is what the caller gets; the events before it
            // have already been delivered.
            break;
        }
        g_variant_unref(reply);
    }
    g_object_unref(connection);
    return outcome;
}

}  // namespace tovik::platform::linux_desktop
