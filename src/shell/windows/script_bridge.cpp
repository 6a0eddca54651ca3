// The page bridge on the Windows shell: the page bridge script after its WebView2 transport
// (page_host.js), the page's messages through the gate, our files with their policy, and events.
#include <cstdint>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"
#include "shell/page_bridge.h"
#include "shell/windows/shell_state.h"

namespace tovik::shell {

namespace {

#include "page_host_js.inc"

using State = Shell::State;
using View = Shell::State::View;

// The main window's page reports its first paint: logged once per process, with the page's clock.
void main_painted(View& view, const std::string& at) {
    State* state = view.state;
    if (view.label != "main" || state->main_painted) return;
    char* end = nullptr;
    const double painted = std::strtod(at.c_str(), &end);
    if (end == at.c_str() || *end != '\0' || painted <= 0) return;
    state->main_painted = true;
    FILETIME created{}, unused{};
    std::string line = "startup: main window painted";
    if (GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused)) {
        // FILETIME: 100 ns since 1601; the page's clock: ms since 1970.
        const auto ticks = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
        const double started = static_cast<double>(ticks) / 10000.0 - 11644473600000.0;
        line += " " + std::to_string(static_cast<long long>(painted - started)) + " ms after the process started";
    }
    line += " (page clock " + core::one_decimal(painted) + ")";
    core::log_line(line);
    state->settle_main();
}

void on_page_message(View& view, const std::string& source, const std::string& text) {
    State* state = view.state;
    core::Json message = core::Json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    if (auto paint = message.find("paint"); paint != message.end() && paint->is_string()) {
        // Only a page of our own origin is heard.
        if (is_app_uri(source)) main_painted(view, paint->get<std::string>());
        return;
    }
    auto id = message.find("call");
    auto body = message.find("message");
    if (id == message.end() || !id->is_number_unsigned() || body == message.end() || !body->is_string()) return;
    const std::uint64_t call = id->get<std::uint64_t>();
    const std::string label = view.label;
    auto respond = [state, label, call](std::string envelope) {
        state->run_on_main([state, label, call, envelope = std::move(envelope)] {
            // The window's page may have been replaced since: its reply is then dropped by the new page,
            // which waits for no such id.
            if (View* target = state->view(label)) {
                core::OrderedJson reply;
                reply["reply"] = call;
                reply["text"] = envelope;
                target->web->post_message(reply.dump());
            }
        });
    };
    answer_page_call(state->context.permissions, state->events, state->app, source, view.label,
                     read_page_call(body->get<std::string>()), respond);
}

}  // namespace

std::vector<std::string> bridge_scripts() { return {kPageHostJs, std::string(page_bridge_script())}; }

WebViewEvents bridge_events(View& view) {
    WebViewEvents events;
    View* target = &view;
    events.on_message = [target](const std::string& source, const std::string& text) {
        on_page_message(*target, source, text);
    };
    // A new document replaces the page: its listeners went with the old one.
    events.on_new_document = [target] { target->state->events.clear(target->label); };
    events.on_request = [target](std::string_view uri) -> std::optional<ServedAsset> {
        const auto path = asset_path_of(uri);
        if (!path) return std::nullopt;
        const AppContext& context = target->state->context;
        return serve_asset(*context.assets, *path, context.config.content_security_policy);
    };
    // A link the user followed out of our pages opens in the browser.
    events.on_outside_link = [](const std::string& uri) {
        if (uri.rfind("https://", 0) != 0 && uri.rfind("http://", 0) != 0 && uri.rfind("mailto:", 0) != 0) return;
        if (const auto& launcher = platform::current().launcher) (void)launcher->open_url(uri);
    };
    return events;
}

void deliver_event(State& state, const std::string& label, const std::string& event, const core::OrderedJson& payload) {
    View* target = state.view(label);
    if (!target) return;
    for (const auto& listener : state.events.targets(label, event)) {
        core::OrderedJson message;
        message["handler"] = listener.handler;
        message["event"] = event_object_json(event, listener.subscription, payload);
        target->web->post_message(message.dump());
    }
}

}  // namespace tovik::shell
