/*
 * Hosts the application's pages in GTK windows and carries the traffic between page and
 * application. A page's message reaches on_script_message, which routes it to the event registry
 * or to the application's commands and answers through a PendingReply; events travel the other
 * way, from Shell::emit through State::deliver to a script call in the page. Shell::State is the
 * hub they share: views and listeners are used on the main thread, and work from other threads
 * reaches it through the queue. GTK callbacks hold bare pointers to the State and its Views, so
 * both have to outlive the widgets. The Shell comes first, because its constructor registers the
 * scheme from which create_window loads pages.
 */
#include "shell/shell_gtk.h"

#include "google/status.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <map>
#include <thread>
#include <utility>

#include "app/commands.h"
#include "app/tray_menu.h"
#include "core/files.h"
#include "platform/platform.h"
#include "shell/bridge.h"
#include "shell/main_queue.h"
#include "shell/page_bridge.h"
#include "shell/single_instance_linux.h"
#include "shell/window_shape_gtk.h"

namespace tovik::shell {

namespace {
// Generated from icons/128x128.png at configure time: `constexpr unsigned char kAppIconPng[] = {...};`
#include "app_icon_png.inc"
}  // namespace

WindowSpec side_window_spec(std::string label, std::string page, std::string title, int width, int height) {
    WindowSpec options;
    options.label = std::move(label);
    options.page = std::move(page);
    options.title = std::move(title);
    options.width = width;
    options.height = height;
    // The position comes from GtkSideWindows::move, so the window manager is not asked to centre
    // the window.
    options.center = false;
    options.decorations = false;
    options.skip_taskbar = true;
    options.close_hides = true;
    options.transparent = true;
    options.always_on_top = true;
    // create_window turns this into a window that refuses focus, both on a click and when it is
    // mapped.
    options.focusable = false;
    return options;
}

// What the config does not name keeps the defaults of WindowSpec: opaque, focusable and listed in
// the taskbar.
WindowSpec main_window_spec(const WindowConfig& config) {
    WindowSpec options;
    // show_main, main_window_visible and the focus hook look for the literal label "main", so they
    // work on this window just when the config's label is "main".
    options.label = config.label;
    options.page = config.url;
    options.title = config.title;
    options.width = config.width;
    options.height = config.height;
    options.min_width = config.min_width;
    options.min_height = config.min_height;
    options.center = config.center;
    options.decorations = config.decorations;
    // Closing keeps the widget and its page alive, so show_main can bring the same window back.
    options.close_hides = true;
    return options;
}

// Signal handlers, the scheme handler and queued jobs keep a bare pointer to this object, so its
// address must stay put and it must outlive them. `views`, `events` and the menu members have no
// lock: touch them on the main thread, through run_on_main or ask.
struct Shell::State : std::enable_shared_from_this<Shell::State> {
    // The user data of the signals of one window and its web view. It lives behind a unique_ptr,
    // so its address holds while the map around it changes.
    struct View {
        State* state = nullptr;
        std::string label;
        // Neither pointer is a counted reference: GTK owns the toplevel, and the window owns the
        // web view as its child.
        GtkWidget* window = nullptr;
        WebKitWebView* web = nullptr;
        bool close_hides = false;
    };
    // The user data of one menu item's "activate" signal; `menu_entries` keeps it alive for as
    // long as the menu may fire.
    struct MenuEntry {
        State* state = nullptr;
        std::string id;
    };

    AppContext context;
    app::AppHandle app;
    MainQueue queue;
    // Taken when the State is made, so the Shell has to be constructed on the thread that later
    // calls run().
    std::thread::id main_thread = std::this_thread::get_id();
    std::map<std::string, std::unique_ptr<View>, std::less<>> views;
    EventRegistry events;
    std::function<void()> on_exit;
    std::atomic<bool> exiting{false};
    // Written by the job that exit() posts and read by run() after the loop has ended, both on the
    // main thread, hence no atomic.
    int exit_code = 0;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::unique_ptr<MenuEntry>> menu_entries;
    // The labels of the windows made so far, readable from any thread.
    std::mutex labels_mutex;
    // A second copy of the keys of `views`, so GtkSideWindows::exists can answer under the mutex
    // without waiting for the main loop.
    std::set<std::string, std::less<>> labels;
    std::shared_ptr<app::SideWindows> side_windows;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

    // On the main thread the job runs at once, ahead of jobs still in the queue; from another
    // thread it waits its turn. A call made on the main thread can therefore overtake an earlier
    // one from a worker.
    void run_on_main(std::function<void()> job) {
        if (on_main_thread()) {
            job();
        } else {
            queue.post(std::move(job));
        }
    }

    // Runs a read on the main thread and waits for it at most 500 ms (none when it doesn't answer).
    template <typename T>
    std::optional<T> ask(std::function<T()> read) {
        // Queueing here would block the very loop that has to run the read, and the wait would end
        // in the timeout.
        if (on_main_thread()) return read();
        // Shared with the job, because the job may run after the wait has given up and this frame
        // is gone. For the same reason `read` must not capture references to the caller's locals.
        auto promise = std::make_shared<std::promise<T>>();
        auto answer = promise->get_future();
        queue.post([promise, read = std::move(read)] { promise->set_value(read()); });
        if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    // Answers nullptr for an unknown label; callers check it, since a label can come from outside.
    View* view(std::string_view label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }

    // The order matters: un-minimising does not show a hidden window, so it is shown next, and
    // present comes last to raise it and ask for the focus.
    void show_main() {
        View* main = view("main");
        if (!main) return;
        GtkWindow* window = GTK_WINDOW(main->window);
        gtk_window_deiconify(window);
        gtk_widget_show(main->window);
        gtk_window_present(window);
    }

    // Starts one script call for each listener the registry names for this window and event; with
    // no listener, no script runs.
    void deliver(const std::string& label, const std::string& event, const core::OrderedJson& payload) {
        View* target = view(label);
        if (!target) return;
        for (const auto& listener : events.targets(label, event)) {
            const std::string object = event_object_json(event, listener.subscription, payload);
            GVariantDict arguments;
            g_variant_dict_init(&arguments, nullptr);
            // JavaScript numbers are doubles, so the id travels as one; whole numbers up to 2^53
            // pass exactly.
            g_variant_dict_insert(&arguments, "handler", "d", static_cast<double>(listener.handler));
            // The event arrives in the page as JSON text. As an argument it needs no escaping,
            // which it would if it were pasted into the script's source.
            g_variant_dict_insert(&arguments, "event", "s", object.c_str());
            webkit_web_view_call_async_javascript_function(
                target->web, "window.__TOVIK_EVENTS__.dispatch(handler, event);", -1, g_variant_dict_end(&arguments),
                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }
};

namespace {

using State = Shell::State;
using View = Shell::State::View;

// A page's pending reply. Answered once, on the main thread; holds the reply until then.
class PendingReply {
public:
    // Takes its own references on the reply and the context, since the answer may come long after
    // the signal handler has returned.
    PendingReply(State* state, WebKitScriptMessageReply* reply, JSCContext* context)
        : state_(state), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // Never answered (a command that dropped its call): let the page's promise go, on the main thread.
        if (!reply_) return;
        auto* reply = reply_;
        auto* context = context_;
        // The last owner may let go on a worker thread, so the job captures the two pointers and
        // not `this`, which is gone by the time a queued job runs. The job then drops the
        // references that the constructor took.
        state_->run_on_main([reply, context] {
            webkit_script_message_reply_return_error_message(reply, "No answer");
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // Main thread only.
    void send(const std::string& envelope) {
        // A second answer finds the pointer empty and is ignored.
        if (!reply_) return;
        JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
        // Emptying the members as the references are dropped keeps the destructor from answering
        // and releasing a second time.
        webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
        g_object_unref(std::exchange(context_, nullptr));
    }

private:
    State* state_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

std::optional<std::uint64_t> arg_id(const core::Json& args, std::string_view key) {
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_number_unsigned()) {
        if (it != args.end() && it->is_number_float()) {
            const double value = it->get<double>();
            // The range is tested before the cast, because casting a double that does not fit the
            // integer type is undefined. Below 2^53 a double holds whole numbers exactly, and the
            // round trip rejects fractions: 7.5 becomes 7, which is not 7.5.
            if (value >= 1 && value < 9007199254740992.0 && value == static_cast<double>(static_cast<std::uint64_t>(value))) {
                return static_cast<std::uint64_t>(value);
            }
        }
        return std::nullopt;
    }
    return it->get<std::uint64_t>();
}

// A missing name, a value that is not a string and a name that fails valid_event_name all give
// none, so event_call answers the three cases with the same error.
std::optional<std::string> arg_event(const core::Json& args) {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    std::string name = it->get<std::string>();
    if (!valid_event_name(name)) return std::nullopt;
    return name;
}

// Answers "plugin:event|listen" and "plugin:event|unlisten" from the window's registry.
std::string event_call(State* state, const View& view, Route route, const PageCall& call) {
    // Checked before the route is looked at, since both listening and unlistening need a valid
    // event name.
    auto event = arg_event(call.args);
    if (!event) return reject_envelope(app::invalid_argument(call.name, "event", "invalid event name"));
    if (route == Route::EventListen) {
        auto handler = arg_id(call.args, "handler");
        if (!handler) return reject_envelope(app::missing_argument(call.name, "handler"));
        // The label comes from the view and not from the page's arguments, so a page registers
        // listeners for its own window.
        const std::uint64_t id = state->events.listen(view.label, *event, *handler);
        // The id goes back as a bare JSON number; the page hands it in again as "eventId" to stop
        // listening.
        return reply_envelope(true, std::to_string(id));
    }
    auto id = arg_id(call.args, "eventId");
    if (!id) return reject_envelope(app::missing_argument(call.name, "eventId"));
    state->events.unlisten(view.label, *event, *id);
    return reply_envelope(true, "null");
}

// Every path answers through `respond` and returns TRUE, which tells WebKit that the reply is
// taken care of, even if it is sent later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<View*>(data);
    State* state = view->state;
    auto pending = std::make_shared<PendingReply>(state, reply, jsc_value_get_context(value));
    // Copies of this closure share one PendingReply, so it may be called from a worker and after
    // this handler has returned. When the last copy goes without an answer, the destructor of
    // PendingReply rejects the page's promise.
    auto respond = [state, pending](std::string envelope) {
        state->run_on_main([pending, envelope = std::move(envelope)] { pending->send(envelope); });
    };

    std::optional<PageCall> call;
    // A call has to arrive as text; another type of value leaves `call` empty and is rejected
    // below.
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        call = read_page_call(text ? text : "");
        g_free(text);
    }
    if (!call) {
        respond(reject_envelope("Invalid command call"));
        return TRUE;
    }

    // The route depends on the address that the view itself reports and on the window's label, not
    // on anything the message says about its sender.
    const gchar* uri = webkit_web_view_get_uri(view->web);
    const Route route = route_call(state->context.permissions, uri ? uri : "", view->label, call->name);
    switch (route) {
        case Route::Refused:
            respond(reject_envelope(PermissionTable::refused_text(call->name)));
            break;
        case Route::NotFound:
            respond(reject_envelope(app::command_not_found(call->name)));
            break;
        case Route::EventListen:
        // Both event calls are answered right here and do not pass through handle_invoke.
        case Route::EventUnlisten:
            respond(event_call(state, *view, route, *call));
            break;
        case Route::OwnCommand: {
            const std::string name = call->name;
            // The arguments are moved out of `call`, so they must not be read after this; the name
            // is copied.
            app::InvokeCall invoke{call->name, std::move(call->args), view->label,
                                   [respond](app::InvokeReply answer) { respond(reply_envelope(answer.ok, answer.json)); }};
            // False means that no such command took the call. The invoke's callback and this
            // rejection share one PendingReply, so the first answer wins.
            if (!app::handle_invoke(state->app, std::move(invoke))) respond(reject_envelope(app::command_not_found(name)));
            break;
        }
    }
    return TRUE;
}

// Matches lower-case prefixes; a "file:" link, for example, does not qualify and is not passed to
// the launcher.
bool is_external_link(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to the default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Has to come before the cast below, which fits navigation and new-window decisions but not
    // response decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    // One of our pages may replace the current page; a request to open it in a new window is not
    // accepted here and ends in the ignore below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Off our origin: never inside our windows. A link the user followed opens in the browser.
    const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                          (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
                           webkit_navigation_action_is_user_gesture(action));
    if (followed && is_external_link(uri)) {
        // The launcher may be absent, and its result is dropped: the navigation is refused below
        // whether or not the browser opened.
        if (auto& launcher = platform::current().launcher) (void)launcher->open_url(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Commit is the right moment for this: clearing at the start would deafen the old page when the
// load fails, and clearing at the end would drop listeners that the new page registered while
// loading.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    // A new document replaces the page: its listeners went with the old one.
    if (event == WEBKIT_LOAD_COMMITTED) view->state->events.clear(view->label);
}

// FALSE lets GTK go on and destroy the window; TRUE stops that after hiding it, so the View's
// pointers remain valid.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!view->close_hides) return FALSE;
    gtk_widget_hide(window);
    return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    // The main window gained the focus: the Google calendar and tasks are read again when due.
    auto* view = static_cast<View*>(data);
    // The application handle may be empty. The result is dropped, because the focus change goes
    // ahead either way.
    if (view->state->app) (void)google::refresh_google_on_focus(view->state->app);
    return FALSE;
}

// Serves one asset for a page's request. The request must be finished on each path, with an error
// or with a response, or the page would wait for it.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<State*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> asset;
    // An address that yields no path and a context without assets both leave `asset` empty, which
    // ends in "Not found".
    if (auto path = asset_path_of(uri ? uri : ""); path && state->context.assets) {
        asset = serve_asset(*state->context.assets, *path, state->context.config.content_security_policy);
    }
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = asset->body.size();
    // Copies the body: WebKit may read the stream after this function has returned and `asset` is
    // gone.
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, so ours can go at once.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string content_type = asset->content_type;
    // For example "text/html" becomes "text/html; charset=utf-8", while "application/json" or a
    // type that already names a charset stays as it is.
    if (content_type.starts_with("text/") && content_type.find("charset") == std::string::npos) {
        content_type += "; charset=utf-8";
    }
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Runs as an idle source on the main loop and removes itself after one drain; the waker adds a new
// source when the queue next calls for one.
gboolean drain_queue(gpointer data) {
    static_cast<State*>(data)->queue.drain();
    return G_SOURCE_REMOVE;
}

void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<State::MenuEntry*>(data);
    app::on_tray_menu(entry->state->app, entry->id);
}

// The application icon as a pixbuf; none when the embedded PNG doesn't decode.
GdkPixbuf* load_app_icon() {
    // The array is static, so the stream needs no function to free it. The caller owns the pixbuf
    // that comes back.
    GInputStream* stream = g_memory_input_stream_new_from_data(kAppIconPng, sizeof kAppIconPng, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return pixbuf;
}

}  // namespace

Shell::Shell(const AppContext& context, app::AppHandle app) : state_(std::make_unique<State>()) {
    state_->context = context;
    state_->app = std::move(app);
    State* state = state_.get();
    // The waker may be called from a worker thread, which g_idle_add_full permits. Default
    // priority keeps queued jobs from waiting behind redraws, as they would at idle priority.
    state_->queue.set_waker([state] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, state, nullptr); });

    WebKitWebContext* web_context = webkit_web_context_get_default();
    const std::string scheme(kAppScheme);
    // Must be done before the first page load, as create_window loads its pages by this scheme.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, state, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Puts pages of this scheme on the footing of https ones, so WebKit does not treat them as
    // insecure content.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

    // An icon that does not decode is passed over here, whereas build_tray reports it as an error.
    if (GdkPixbuf* icon = load_app_icon()) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

// Defined here because the header knows State by declaration alone, and the unique_ptr needs the
// full type to delete it.
Shell::~Shell() = default;

// The View enters `views` near the end, once nothing can fail any more, so an error leaves neither
// an entry nor a label behind.
std::expected<void, std::string> Shell::create_window(const WindowSpec& options) {
    if (state_->views.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
    auto view = std::make_unique<View>();
    view->state = state_.get();
    view->label = options.label;
    view->close_hides = options.close_hides;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script(page_bridge_script());
    // Injected at document start, so it runs before the page's own scripts, and into the top
    // frame, so embedded frames do not get it.
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    const std::string handler(kMessageHandlerName);
    // Connected before the handler is registered, so no message can arrive unheard. The signal's
    // detail must equal the registered handler name.
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                     view.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr)) {
        // Ours is still the one reference here, so this frees the manager together with its
        // connection to the View that is about to go.
        g_object_unref(content);
        return std::unexpected("couldn't register the page bridge of " + options.label);
    }

    // The content manager can be set only while the web view is being constructed, hence
    // g_object_new with the property.
    view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view->web, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
    g_signal_connect(view->web, "load-changed", G_CALLBACK(on_load_changed), view.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    // One limit is enough to set the hints; the other then stays 0 and does not restrict its side.
    if (options.min_width > 0 || options.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options.min_width;
        hints.min_height = options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
    if (options.skip_taskbar) gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    if (options.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    if (!options.focusable) {
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_widget_set_can_focus(GTK_WIDGET(view->web), FALSE);
    }
    if (options.transparent) {
        // An alpha channel needs this visual, and it has to be set before the window is realized
        // below. A screen without one leaves the window on its default visual.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, visual);
        }
        // Both layers have to be cleared: this stops GTK from painting the theme's background, and
        // the colour below does the same for the web view.
        gtk_widget_set_app_paintable(window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view->web, &clear);
        follow_page_shape(window, view->web);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web));
    gtk_widget_show(GTK_WIDGET(view->web));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view.get());
    if (options.label == "main") g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), view.get());

    // The native window exists from here on, hidden until shown.
    gtk_widget_realize(window);
    webkit_web_view_load_uri(view->web, app_uri(options.page).c_str());
    // From here on view() finds the window. Moving the unique_ptr does not move the View, so the
    // pointers given to the signals above stay good.
    state_->views.emplace(options.label, std::move(view));
    {
        // The label is published after the view is stored, so when exists() says yes to another
        // thread, a job posted by that thread finds the window.
        std::lock_guard lock(state_->labels_mutex);
        state_->labels.insert(options.label);
    }
    return {};
}

std::expected<void, std::string> Shell::build_tray() {
    // Decoded just to prove that the embedded image is usable; the file below gets the PNG bytes
    // themselves.
    GdkPixbuf* icon = load_app_icon();
    if (!icon) return std::unexpected(std::string("app icon"));
    // The indicator takes an icon by name from a folder: write ours beside the instance socket.
    std::string icon_folder;
    // A folder or file that can't be made is no error: `icon_folder` stays empty and the tray is
    // built without it.
    if (auto folder = instance_folder()) {
        const auto dir = *folder / "icons";
        std::error_code ec;
        // The error code keeps this from throwing; if the folder is missing afterwards, the write
        // below fails and is handled there.
        std::filesystem::create_directories(dir, ec);
        if (core::write_file(dir / "tovik.png", {reinterpret_cast<const char*>(kAppIconPng), sizeof kAppIconPng}, 0600)) {
            icon_folder = dir.string();
        }
    }
    g_object_unref(icon);

    State* state = state_.get();
    state->menu = gtk_menu_new();
    GtkWidget* open_item = nullptr;
    for (const auto& item : app::kTrayItems) {
        const std::string text(item.text);
        GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
        if (!widget) return std::unexpected("couldn't make the menu item " + std::string(item.id));
        // The signal gets the entry's address, which stays the same when the unique_ptr moves into
        // `menu_entries`.
        auto entry = std::make_unique<State::MenuEntry>(State::MenuEntry{state, std::string(item.id)});
        g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), entry.get());
        state->menu_entries.push_back(std::move(entry));
        gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), widget);
        gtk_widget_show(widget);
        if (item.id == "open") open_item = widget;
    }

    state->indicator = app_indicator_new("tovik", "tovik", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!state->indicator) return std::unexpected(std::string("couldn't make the tray icon"));
    // With this folder set, the icon name "tovik" resolves to the tovik.png written above; without
    // it the name is left to the icon theme.
    if (!icon_folder.empty()) app_indicator_set_icon_theme_path(state->indicator, icon_folder.c_str());
    const std::string tooltip(app::kTrayTooltip);
    app_indicator_set_icon_full(state->indicator, "tovik", tooltip.c_str());
    app_indicator_set_title(state->indicator, tooltip.c_str());
    app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
    // Indicators have no left click of their own; their "secondary activate" opens the window.
    if (open_item) app_indicator_set_secondary_activate_target(state->indicator, open_item);
    // Comes last because a new indicator is passive, that is hidden: it appears with its icon and
    // menu already in place.
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void Shell::show_main_window() {
    State* state = state_.get();
    state->run_on_main([state] { state->show_main(); });
}

void Shell::emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) {
    // An invalid name is dropped without a word to the caller.
    if (!valid_event_name(event)) return;
    State* state = state_.get();
    // The job owns copies of the label, the name and the payload, because the caller's views and
    // reference may be dead when it runs.
    state->run_on_main([state, label = std::string(window), name = std::string(event), payload] {
        state->deliver(label, name, payload);
    });
}

// Queues the job even on the main thread, unlike run_on_main, so it runs after the caller has
// returned to the loop and in the order of posting.
void Shell::post(std::function<void()> job) { state_->queue.post(std::move(job)); }

int Shell::run() {
    gtk_main();
    return state_->exit_code;
}

void Shell::exit(int code) {
    // The exchange lets one request through, even when two threads ask together: after exit(0), an
    // exit(3) changes nothing and run() answers 0.
    if (state_->exiting.exchange(true)) return;
    State* state = state_.get();
    // Posted even on the main thread, so a command that asks for the exit can finish first. Asked
    // for before run(), the job waits in the queue until there is a loop to quit.
    state->queue.post([state, code] {
        state->exit_code = code;
        // Runs while the loop is still alive and must come before the quit, after which run()
        // returns.
        if (state->on_exit) state->on_exit();
        gtk_main_quit();
    });
}

void Shell::set_exit_handler(std::function<void()> on_exit) { state_->on_exit = std::move(on_exit); }

std::optional<bool> Shell::main_window_visible() {
    State* state = state_.get();
    // Two layers of optional: the outer is empty when the main loop did not answer in time, the
    // inner when there is no main window. The return below folds both into none.
    auto visible = state->ask<std::optional<bool>>([state]() -> std::optional<bool> {
        View* main = state->view("main");
        if (!main) return std::nullopt;
        return gtk_widget_get_visible(main->window) != FALSE;
    });
    return visible ? *visible : std::nullopt;
}

namespace {

// The application's windows on this shell.
class ShellWindows : public app::Windows {
public:
    // Keeps a bare pointer, so the Shell has to outlive the application's use of these windows.
    explicit ShellWindows(Shell* shell) : shell_(shell) {}
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) override {
        shell_->emit(window, event, payload);
    }
    void show_main_window() override { shell_->show_main_window(); }
    std::optional<bool> main_window_visible() override { return shell_->main_window_visible(); }
    void exit_app(int code) override { shell_->exit(code); }

private:
    Shell* shell_;
};

}  // namespace

void Shell::install_app_windows() { state_->app->install_windows(std::make_shared<ShellWindows>(this)); }

namespace {

// The indicator's and the notice's window services on GDK. Reads run on the main thread (other
// threads wait for them at most 500 ms); window operations are posted there and not waited for.
// GDK works in logical pixels: physical = logical × the monitor's (or window's) scale factor.
class GtkSideWindows : public app::SideWindows {
public:
    explicit GtkSideWindows(State* state) : state_(state) {}

    bool exists(std::string_view label) override {
        // The one call here that does not need the main loop: the mutex is enough, so a busy loop
        // does not delay it.
        std::lock_guard lock(state_->labels_mutex);
        return state_->labels.contains(label);
    }

    std::expected<std::pair<double, double>, std::string> cursor_position() override {
        auto answer = ask<std::optional<std::pair<double, double>>>([] () -> std::optional<std::pair<double, double>> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return std::nullopt;
            gint x = 0;
            gint y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
            // The scale is that of the monitor under the pointer, so a logical (500, 300) at scale
            // 2 becomes (1000, 600). Off all monitors it counts as 1.
            const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
            return std::pair<double, double>{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
        });
        // A timeout and a missing pointer device give the same error.
        if (!answer || !*answer) return std::unexpected(std::string("no pointer"));
        return **answer;
    }

    std::optional<app::Monitor> monitor_at(double x, double y) override {
        auto answer = ask<std::optional<app::Monitor>>([x, y]() -> std::optional<app::Monitor> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return std::nullopt;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                app::Monitor m = describe(gdk_display_get_monitor(display, i));
                // The right and bottom edges are excluded: on a monitor 1920 wide at x = 0, 1919
                // is inside and 1920 belongs to its neighbour. Adding as doubles keeps a negative
                // origin from mixing with the unsigned size.
                if (x >= m.x && y >= m.y && x < static_cast<double>(m.x) + m.width && y < static_cast<double>(m.y) + m.height) {
                    return m;
                }
            }
            return std::nullopt;
        });
        return answer ? *answer : std::nullopt;
    }

    std::optional<app::Monitor> primary_monitor() override {
        auto answer = ask<std::optional<app::Monitor>>([]() -> std::optional<app::Monitor> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return std::nullopt;
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            // A display need not name a primary monitor, so the first one stands in; with no
            // monitor at all the answer is none.
            if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return std::nullopt;
            return describe(monitor);
        });
        return answer ? *answer : std::nullopt;
    }

    void move(std::string_view label, std::int32_t x, std::int32_t y) override {
        on_window(label, [x, y](GtkWidget* window) {
            // Uses the window's own scale, read when the job runs. The division drops the
            // fraction: x = 301 at scale 2 moves the window to 150.
            const int scale = gtk_widget_get_scale_factor(window);
            gtk_window_move(GTK_WINDOW(window), x / scale, y / scale);
        });
    }

    void resize(std::string_view label, std::uint32_t width, std::uint32_t height) override {
        on_window(label, [width, height](GtkWidget* window) {
            const int scale = gtk_widget_get_scale_factor(window);
            // Capped before the cast, so a huge unsigned size can't turn into a negative int.
            const int w = static_cast<int>(std::min<std::uint32_t>(width / scale, 16384));
            const int h = static_cast<int>(std::min<std::uint32_t>(height / scale, 16384));
            // GTK wants sizes above zero. Division can produce a zero, as with a width of 1 at
            // scale 2; such a request is skipped and the window keeps its size.
            if (w > 0 && h > 0) gtk_window_resize(GTK_WINDOW(window), w, h);
        });
    }

    void show(std::string_view label) override {
        // Shows without presenting, so the window is not raised to ask for the focus as show_main
        // does.
        on_window(label, [](GtkWidget* window) { gtk_widget_show(window); });
    }

    void hide(std::string_view label) override {
        on_window(label, [](GtkWidget* window) { gtk_widget_hide(window); });
    }

    void set_ignore_mouse(std::string_view label, bool ignore) override {
        on_window(label, [ignore](GtkWidget* window) {
            GdkWindow* native = gtk_widget_get_window(window);
            // The input shape belongs to the native window, which exists once create_window has
            // realized the widget; without it there is nothing to shape.
            if (!native) return;
            if (ignore) {
                // An empty input shape: every click falls through to the window below.
                cairo_region_t* none = cairo_region_create();
                gdk_window_input_shape_combine_region(native, none, 0, 0);
                cairo_region_destroy(none);
            } else {
                // No region at all removes the shape, so the whole window takes clicks again; an
                // empty region would do the opposite.
                gdk_window_input_shape_combine_region(native, nullptr, 0, 0);
            }
        });
    }

private:
    // Turns GDK's logical rectangles into physical ones: 1920 by 1080 at scale 2 gives 3840 by
    // 2160, and a work area starting at y = 27 starts at 54. monitor_at compares in these units.
    static app::Monitor describe(GdkMonitor* monitor) {
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area{};
        GdkRectangle work{};
        gdk_monitor_get_geometry(monitor, &area);
        gdk_monitor_get_workarea(monitor, &work);
        app::Monitor m;
        if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
        m.x = area.x * scale;
        m.y = area.y * scale;
        // The floor of zero comes before the cast, since a negative size would wrap into a huge
        // unsigned one.
        m.width = static_cast<std::uint32_t>(std::max(0, area.width * scale));
        m.height = static_cast<std::uint32_t>(std::max(0, area.height * scale));
        m.work_x = work.x * scale;
        m.work_y = work.y * scale;
        m.work_width = static_cast<std::uint32_t>(std::max(0, work.width * scale));
        m.work_height = static_cast<std::uint32_t>(std::max(0, work.height * scale));
        m.scale = scale;
        return m;
    }

    template <typename T>
    std::optional<T> ask(std::function<T()> read) {
        return state_->ask(std::move(read));
    }

    // The window is looked up when the job runs, not when it is posted, so an unknown label does
    // nothing and the caller is not told. The label is copied, as the caller's text may be gone by
    // then.
    void on_window(std::string_view label, std::function<void(GtkWidget*)> job) {
        State* state = state_;
        state->run_on_main([state, label = std::string(label), job = std::move(job)] {
            if (View* view = state->view(label)) job(view->window);
        });
    }

    // Not counted: a shared_ptr to this object does not keep the State alive, so callers must let
    // go of it before the Shell ends.
    State* state_;
};

}  // namespace

std::shared_ptr<app::SideWindows> Shell::side_windows() {
    // Made on the first call and then kept in the State, so later calls answer the same object.
    if (!state_->side_windows) state_->side_windows = std::make_shared<GtkSideWindows>(state_.get());
    return state_->side_windows;
}

}  // namespace tovik::shell
