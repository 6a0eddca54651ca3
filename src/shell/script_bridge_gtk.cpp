// The page bridge on WebKitGTK: the bridge script, the script-message handler that answers the page's
// calls through the gate, and events to the page's listeners.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "app/commands.h"
#include "core/log.h"
#include "core/text.h"
#include "shell/page_bridge.h"
#include "shell/page_shape.h"
#include "shell/shell_state_gtk.h"
#include "shell/window_shape_gtk.h"

namespace tovik::shell {

namespace {

using State = Shell::State;
using View = Shell::State::View;

// A page's pending reply. Answered once, on the main thread; holds the reply until then.
class PendingReply {
public:
    PendingReply(State* state, WebKitScriptMessageReply* reply, JSCContext* context)
        : state_(state), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // Never answered (a command that dropped its call): let the page's promise go, on the main thread.
        if (!reply_) return;
        auto* reply = reply_;
        auto* context = context_;
        state_->run_on_main([reply, context] {
            webkit_script_message_reply_return_error_message(reply, "No answer");
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // Main thread only.
    void send(const std::string& envelope) {
        if (!reply_) return;
        JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
        g_object_unref(std::exchange(context_, nullptr));
    }

private:
    State* state_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// Calls one listener of the view's page with the event.
void dispatch_event(View& view, const std::string& event, const EventRegistry::Target& listener,
                    const core::OrderedJson& payload) {
    const std::string object = event_object_json(event, listener.subscription, payload);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "handler", "d", static_cast<double>(listener.handler));
    g_variant_dict_insert(&arguments, "event", "s", object.c_str());
    webkit_web_view_call_async_javascript_function(view.web, "window.__TOVIK_EVENTS__.dispatch(handler, event);", -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<View*>(data);
    State* state = view->state;
    auto pending = std::make_shared<PendingReply>(state, reply, jsc_value_get_context(value));
    auto respond = [state, pending](std::string envelope) {
        state->run_on_main([pending, envelope = std::move(envelope)] { pending->send(envelope); });
    };

    std::optional<PageCall> call;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        call = read_page_call(text ? text : "");
        g_free(text);
    }
    // A new listener gets the event kept for its name while the page wasn't there yet.
    std::optional<std::string> listened;
    if (call && call->name == kEventListen) {
        if (auto event = call->args.find("event"); event != call->args.end() && event->is_string())
            listened = event->get<std::string>();
    }
    const gchar* uri = webkit_web_view_get_uri(view->web);
    answer_page_call(state->context.permissions, state->events, state->app, uri ? uri : "", view->label,
                     std::move(call), respond);
    if (listened) {
        const auto targets = state->events.targets(view->label, *listened);
        if (auto kept = state->events.kept(view->label, *listened); kept && !targets.empty())
            dispatch_event(*view, *listened, targets.back(), *kept);
    }
    return TRUE;
}

// When this process started (its fork, which an exec keeps), in milliseconds since the epoch, to the
// kernel's clock tick; none when /proc can't tell.
std::optional<double> process_start_epoch_ms() {
    std::ifstream file("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    // Fields after the name: state is field 3, the start time (clock ticks since boot) field 22.
    std::size_t at = name_end + 1;
    for (int field = 3; field <= 22; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos) return std::nullopt;
        if (field == 22) break;
        at = stat.find(' ', at);
        if (at == std::string::npos) return std::nullopt;
    }
    const double ticks = std::strtod(stat.c_str() + at, nullptr);
    const long per_second = ::sysconf(_SC_CLK_TCK);
    timespec boot{};
    timespec real{};
    if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0)
        return std::nullopt;
    const double boot_ms = static_cast<double>(boot.tv_sec) * 1000.0 + static_cast<double>(boot.tv_nsec) / 1e6;
    const double real_ms = static_cast<double>(real.tv_sec) * 1000.0 + static_cast<double>(real.tv_nsec) / 1e6;
    return real_ms - (boot_ms - ticks * 1000.0 / static_cast<double>(per_second));
}

// The main window's page reports its first paint: logged once per process, with the page's clock.
void on_paint_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (view->label != "main" || view->state->main_painted) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    char* end = nullptr;
    const double painted = text ? std::strtod(text, &end) : 0;
    const bool read = text && end != text && *end == '\0' && painted > 0;
    g_free(text);
    if (!read) return;
    view->state->main_painted = true;
    std::string line = "startup: main window painted";
    if (const auto started = process_start_epoch_ms())
        line += " " + std::to_string(static_cast<long long>(painted - *started)) + " ms after the process started";
    line += " (page clock " + core::one_decimal(painted) + ")";
    core::log_line(line);
    view->state->settle_main();
}

// A see-through window's page reports what it draws: the window's shape follows it. Only a page of our
// own origin is heard; a message that doesn't read is ignored.
void on_shape_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<View*>(data);
    const gchar* uri = webkit_web_view_get_uri(view->web);
    if (!uri || !is_app_uri(uri)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const auto box = read_drawn_box(text ? text : "");
    g_free(text);
    if (box) page_drew(view->window, *box);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    // A new document replaces the page: its listeners went with the old one.
    if (event == WEBKIT_LOAD_COMMITTED) view->state->events.clear(view->label);
    // A page whose load waited for the window's showing has run its scripts: events go out as sent.
    if (event == WEBKIT_LOAD_FINISHED) view->state->events.release(view->label);
}

}  // namespace

WebKitUserContentManager* new_bridge_content(View& view) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script(page_bridge_script());
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    const std::string handler(kMessageHandlerName);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                     &view);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr)) {
        g_object_unref(content);
        return nullptr;
    }
    const std::string paint(kPaintHandlerName);
    g_signal_connect(content, ("script-message-received::" + paint).c_str(), G_CALLBACK(on_paint_message), &view);
    if (!webkit_user_content_manager_register_script_message_handler(content, paint.c_str())) {
        g_object_unref(content);
        return nullptr;
    }
    const std::string shape(kShapeHandlerName);
    g_signal_connect(content, ("script-message-received::" + shape).c_str(), G_CALLBACK(on_shape_message), &view);
    if (!webkit_user_content_manager_register_script_message_handler(content, shape.c_str())) {
        g_object_unref(content);
        return nullptr;
    }
    return content;
}

void clear_listeners_on_new_page(View& view) {
    g_signal_connect(view.web, "load-changed", G_CALLBACK(on_load_changed), &view);
}

void deliver_event(State& state, const std::string& label, const std::string& event, const core::OrderedJson& payload) {
    View* target = state.view(label);
    if (!target || state.events.keep(label, event, payload)) return;
    for (const auto& listener : state.events.targets(label, event)) dispatch_event(*target, event, listener, payload);
}

}  // namespace tovik::shell
