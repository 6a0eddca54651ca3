/*
 * Keeps the active window known by having KWin push it. start() opens a bus connection, registers
 * the object that takes reports, serves it on a thread, then loads and starts the script and waits
 * for a first report. The object must be served before that, or the report would go unanswered.
 * Each report passes from on_method_call() to on_report(), which checks the sender, parses the
 * JSON and stores the window under State's mutex for active() to copy. KwinCaretFocus joins that
 * window with another reader's caret.
 */
#include "platform/linux/kwin_script.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/log.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/window_caret.h"

namespace tovik::platform::linux_desktop {

namespace {

// Must agree with the path, interface and method constants the script is given. GDBus checks a
// call's arguments against it, so on_method_call() gets exactly one string.
constexpr const char* kReportInterfaceXml =
    "<node><interface name='app.tovik.ActiveWindow'>"
    "<method name='Report'><arg type='s' name='report' direction='in'/></method>"
    "</interface></node>";

// Bounds each synchronous call on its own, so a KWin that doesn't answer can cost start() this
// long more than once, besides its own limit.
constexpr int kCallLimitMs = 2000;

// Takes over the error and frees it; the caller must not use it afterwards.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// The unique name that owns `name` on the bus; empty when nobody does.
std::string owner_of(GDBusConnection* connection, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, nullptr);
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    // "&s" only borrows the text from the reply, so it is copied before the reply is released.
    std::string out = owner ? owner : "";
    g_variant_unref(reply);
    return out;
}

// Calls a method of KWin's scripting interface; its reply, or the error's text.
std::expected<GVariant*, std::string> call_scripting(GDBusConnection* connection, const char* method, GVariant* args,
                                                     const GVariantType* reply_type) {
    GError* error = nullptr;
    // NO_AUTO_START keeps the bus from launching a KWin that isn't running. The caller owns the
    // reply and must unref it; a null reply_type accepts any reply.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kKwinBusName, kKwinScriptingPath, kKwinScripting, method, args,
                                    reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &error);
    if (!reply) return std::unexpected(error_text(error));
    return reply;
}

// Writes the script to a new file only its user may read; false when it can't.
bool write_private_file(const std::string& path, const std::string& text) {
    ::unlink(path.c_str());  // one left behind by an earlier run of ours
    // O_EXCL insists on creating the file, so the 0600 mode applies; an existing file would keep
    // its own mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    // write() may take only part: of 5000 bytes it may take 4096, and the next pass sends the
    // remaining 904.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // An error held back from an earlier write can show up at close, so its result counts too.
    return ::close(fd) == 0;
}

}  // namespace

// Shared by the callers' threads and the report thread. The mutex guards the window, the counters
// and kwin_owner, and unload() takes script_path and loaded under it; the bus and loop handles are
// set up by start() and released by the destructor.
struct KwinActiveWindow::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<KwinWindow> active;
    int taken = 0;
    int refused = 0;
    std::string kwin_owner;  // the unique name of org.kde.KWin's owner, as last asked

    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    guint registration = 0;
    std::string script_path;
    bool loaded = false;

    // Unloads the script and removes its file, once.
    void unload() {
        // What is to be undone is taken out under the lock, so of two callers only one finds it.
        // The lock is gone before the call to KWin, which may take up to kCallLimitMs and would
        // otherwise hold up on_report() and active().
        std::string path;
        bool was_loaded = false;
        {
            std::lock_guard lock(mutex);
            path.swap(script_path);
            was_loaded = std::exchange(loaded, false);
        }
        if (was_loaded) {
            if (auto reply = call_scripting(connection, "unloadScript", g_variant_new("(s)", kKwinPluginName), nullptr))
                g_variant_unref(*reply);
        }
        if (!path.empty()) ::unlink(path.c_str());
    }

    ~State() {
        // Order matters: unloading needs the open connection, and the loop and its context may
        // only go once the thread that runs them is joined. Each step tests its field, so this
        // also cleans up after a start() that gave up halfway.
        unload();
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (thread.joinable()) {
            quit_loop_from_within(loop, context);
            thread.join();
        }
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
    }

    // A report from the script: taken only from KWin's own connection.
    void on_report(const char* sender, const char* json, GDBusMethodInvocation* invocation) {
        std::string owner;
        {
            std::lock_guard lock(mutex);
            owner = kwin_owner;
        }
        // The remembered owner saves a bus call per report. If it is ":1.20" and KWin comes back
        // as ":1.95", the first report from ":1.95" causes one new query and is then taken; one
        // from ":1.40" still differs after the query and is refused.
        if (!sender || owner != sender) {
            // KWin may have started again since: ask once more who it is.
            owner = owner_of(connection, kKwinBusName);
            std::lock_guard lock(mutex);
            kwin_owner = owner;
        }
        if (!sender || owner.empty() || owner != sender) {
            {
                std::lock_guard lock(mutex);
                ++refused;
            }
            changed.notify_all();
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "only KWin reports the active window");
            return;
        }
        auto report = parse_kwin_report(json ? json : "");
        {
            std::lock_guard lock(mutex);
            // A report that can't be parsed leaves the last window in place, while a valid one
            // without an active window clears it.
            if (report) {
                active = std::move(report->active);
                ++taken;
            } else {
                ++refused;
            }
        }
        // Refusals notify as well, but start() waits on taken alone and goes back to sleep after
        // them.
        changed.notify_all();
        if (report)
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "not a report of the active window");
    }

    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (g_strcmp0(method, kKwinReportMethod) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "no such method");
            return;
        }
        const gchar* json = nullptr;
        // Borrowed from parameters. on_report() is done with both json and sender before it
        // answers, since answering gives up the invocation that keeps them alive.
        g_variant_get(parameters, "(&s)", &json);
        self->on_report(sender, json, invocation);
    }
};

std::expected<std::shared_ptr<KwinActiveWindow>, std::string> KwinActiveWindow::start(std::chrono::milliseconds limit) {
    // Each early return below drops this pointer, and ~State undoes the steps taken so far.
    auto state = std::make_shared<State>();
    std::string error;
    state->connection = connect_session_bus(error);
    if (!state->connection) return std::unexpected(error);
    state->kwin_owner = owner_of(state->connection, kKwinBusName);
    if (state->kwin_owner.empty()) return std::unexpected(std::string("KWin isn't on the session bus"));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime || !std::filesystem::is_directory(runtime))
        return std::unexpected(std::string("no runtime folder (XDG_RUNTIME_DIR) for KWin's script"));

    // The reports are taken on a thread of its own, whose main context the object is registered in.
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    GError* gerror = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kReportInterfaceXml, &gerror);
    if (!node) return std::unexpected(error_text(gerror));
    static const GDBusInterfaceVTable vtable{&State::on_method_call, nullptr, nullptr, {}};
    // GDBus dispatches an object's calls in the context that is the thread's default at
    // registration. It is pushed for this one call only, so the caller's own default is back
    // afterwards.
    g_main_context_push_thread_default(state->context);
    state->registration = g_dbus_connection_register_object(state->connection, kKwinReportPath, node->interfaces[0],
                                                            &vtable, state.get(), nullptr, &gerror);
    g_main_context_pop_thread_default(state->context);
    g_dbus_node_info_unref(node);
    if (!state->registration) return std::unexpected(error_text(gerror));
    // A plain pointer on purpose: a shared one held by the thread would keep State alive, and the
    // destructor that ends the loop would never run.
    State* raw = state.get();
    state->thread = std::thread([raw] {
        g_main_context_push_thread_default(raw->context);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });

    auto text = kwin_script_text(g_dbus_connection_get_unique_name(state->connection), kKwinReportPath,
                                 kKwinReportInterface, kKwinReportMethod);
    if (!text) return std::unexpected(std::string("the bus gave us a name the script can't hold"));
    const std::string path = std::string(runtime) + "/tovik-kwin-" + std::to_string(::getpid()) + ".js";
    if (!write_private_file(path, *text)) return std::unexpected("couldn't write KWin's script to " + path);
    // Set only once the file is complete; from here on unload() removes it.
    state->script_path = path;

    // One left loaded by an earlier run that ended abruptly would keep the name.
    if (auto reply = call_scripting(state->connection, "unloadScript", g_variant_new("(s)", kKwinPluginName), nullptr))
        g_variant_unref(*reply);
    auto loaded = call_scripting(state->connection, "loadScript", g_variant_new("(ss)", path.c_str(), kKwinPluginName),
                                 G_VARIANT_TYPE("(i)"));
    if (!loaded) return std::unexpected("KWin didn't load the script: " + loaded.error());
    gint32 id = -1;
    g_variant_get(*loaded, "(i)", &id);
    g_variant_unref(*loaded);
    if (id < 0) return std::unexpected(std::string("KWin refused the script"));
    // Set before the script is started, so a failed start still unloads it.
    state->loaded = true;
    auto started = call_scripting(state->connection, "start", nullptr, nullptr);
    if (!started) return std::unexpected("KWin didn't start the script: " + started.error());
    g_variant_unref(*started);

    std::unique_lock lock(state->mutex);
    // The count is tested before sleeping, so a report that came in ahead of this line isn't
    // missed. On a timeout the lock is released before state is destroyed, as it was declared
    // later, and ~State can take the mutex.
    if (!state->changed.wait_for(lock, limit, [&] { return state->taken > 0; }))
        return std::unexpected(std::string("KWin's script didn't report in time"));
    lock.unlock();
    // The constructor is private, which std::make_shared couldn't call.
    return std::shared_ptr<KwinActiveWindow>(new KwinActiveWindow(std::move(state)));
}

// Releases the only lasting reference to State, whose destructor does the teardown.
KwinActiveWindow::~KwinActiveWindow() = default;

void KwinActiveWindow::unload() { state_->unload(); }

std::optional<KwinWindow> KwinActiveWindow::active() {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

int KwinActiveWindow::reports_taken() {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
}

int KwinActiveWindow::reports_refused() {
    std::lock_guard lock(state_->mutex);
    return state_->refused;
}

std::string KwinActiveWindow::bus_name() { return g_dbus_connection_get_unique_name(state_->connection); }

std::optional<FocusedControl> KwinCaretFocus::focused_control(int pid) {
    auto control = inner_->focused_control(pid);
    // Without a character caret there is nothing to move to screen coordinates, so the inner
    // answer is passed on as it is.
    if (!control || !control->caret_char) return control;
    return caret_on_screen(std::move(control), pid, kwin_->active());
}

}  // namespace tovik::platform::linux_desktop
