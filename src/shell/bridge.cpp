/*
 * Handles calls from pages, from the raw message to the JSON reply. read_page_call checks the
 * shape of a message, route_call decides from the page's origin, the window label and the
 * permission table, and answer_page_call passes the call to the event registry or to the
 * application's commands. Every answer is wrapped in the same envelope with an ok flag and a
 * value. EventRegistry holds two separate states by window: the subscriptions, and the payloads
 * kept between hold and release for events that had no listener.
 */
#include "shell/bridge.h"

#include "app/commands.h"

#include <algorithm>

namespace tovik::shell {

namespace {

// The slash belongs to the test in is_app_uri: without it, a longer host name that begins with the
// same text would count as the app's origin.
std::string app_prefix() { return std::string(kAppOrigin) + "/"; }

}  // namespace

bool is_app_uri(std::string_view uri) { return uri.starts_with(app_prefix()); }

std::string app_uri(std::string_view page) { return app_prefix() + std::string(page); }

std::optional<std::string> asset_path_of(std::string_view uri) {
    if (!is_app_uri(uri)) return std::nullopt;
    // Cuts off the origin but keeps the slash, since asset keys start with one. The origin
    // followed by "/app.js?v=2#top" gives "/app.js", and "/" alone gives the index page. Percent
    // escapes are not decoded, so a key must match the URI as written.
    std::string_view path = uri.substr(kAppOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/") return std::string("/index.html");
    return std::string(path);
}

Route route_call(const PermissionTable& table, std::string_view page_uri, std::string_view window_label,
                 std::string_view command) {
    const bool local = is_app_uri(page_uri);
    if (!local) return Route::Refused;
    switch (table.decide(local, window_label, command)) {
        case PermissionTable::Decision::OwnCommand:
            return Route::OwnCommand;
        case PermissionTable::Decision::Admitted:
            if (command == kEventListen) return Route::EventListen;
            if (command == kEventUnlisten) return Route::EventUnlisten;
            // A granted shell command other than these two is permitted but has no handler here,
            // so the page is told it was not found, not that it was refused.
            return Route::NotFound;
        case PermissionTable::Decision::Refused:
            break;
    }
    return Route::Refused;
}

bool valid_event_name(std::string_view name) {
    // all_of is true for an empty range, so the empty name has to be rejected separately.
    if (name.empty()) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

std::optional<PageCall> read_page_call(std::string_view message) {
    auto value = core::json_from_slice(message);
    if (!value || !value->is_object()) return std::nullopt;
    auto name = value->find("name");
    if (name == value->end() || !name->is_string()) return std::nullopt;
    PageCall call;
    call.name = name->get<std::string>();
    // Missing or null args leave the call's default in place. Any other value that is not an
    // object, such as [1], makes the whole message invalid.
    if (auto args = value->find("args"); args != value->end() && !args->is_null()) {
        if (!args->is_object()) return std::nullopt;
        call.args = *args;
    }
    return call;
}

// The value is inserted as it stands, so it must already be valid JSON: true and "7" give
// {"ok":true,"value":7}. Plain text goes through reject_envelope, which quotes and escapes it.
std::string reply_envelope(bool ok, std::string_view value_json) {
    std::string out = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
    out += value_json;
    out += '}';
    return out;
}

std::string reject_envelope(std::string_view text) {
    return reply_envelope(false, core::json_compact(core::Json(std::string(text))));
}

std::string event_object_json(std::string_view event, std::uint64_t subscription, const core::OrderedJson& payload) {
    core::OrderedJson out = core::OrderedJson::object();
    out["event"] = std::string(event);
    out["id"] = subscription;
    out["payload"] = payload;
    return core::json_compact(out);
}

std::uint64_t EventRegistry::listen(std::string_view window, std::string_view event, std::uint64_t handler) {
    // One counter serves all windows, so registering the same handler twice still gives two ids
    // that can be removed separately.
    const std::uint64_t id = next_++;
    entries_.push_back({std::string(window), std::string(event), {id, handler}});
    return id;
}

// Window, event and id must all match, so a page cannot remove another window's subscription by
// its number. No match changes nothing.
void EventRegistry::unlisten(std::string_view window, std::string_view event, std::uint64_t subscription) {
    std::erase_if(entries_, [&](const Entry& e) {
        return e.window == window && e.event == event && e.target.subscription == subscription;
    });
}

// Drops subscriptions only; payloads held for the window stay until release.
void EventRegistry::clear(std::string_view window) {
    std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
}

// Returns copies in order of subscription, so the caller can go through them while listeners are
// added or removed.
std::vector<EventRegistry::Target> EventRegistry::targets(std::string_view window, std::string_view event) const {
    std::vector<Target> out;
    for (const auto& e : entries_) {
        if (e.window == window && e.event == event) out.push_back(e.target);
    }
    return out;
}

void EventRegistry::hold(std::string_view window) {
    // A second hold must not replace the list, or payloads already kept would be lost.
    if (!held_.contains(window)) held_.emplace(std::string(window), std::vector<Kept>{});
}

bool EventRegistry::keep(std::string_view window, std::string_view event, const core::OrderedJson& payload) {
    auto held = held_.find(window);
    // False means nothing was stored, either because the window is not on hold or because a
    // listener already exists for the event.
    if (held == held_.end() || !targets(window, event).empty()) return false;
    auto& kept = held->second;
    // Keeps only the latest payload for each event and moves it to the end: a=1, b=2, a=3 leaves
    // b=2, a=3.
    std::erase_if(kept, [&](const Kept& k) { return k.event == event; });
    kept.push_back({std::string(event), payload});
    return true;
}

// Reading does not remove the payload, so it can be read again until it is replaced or the window
// is released.
std::optional<core::OrderedJson> EventRegistry::kept(std::string_view window, std::string_view event) const {
    auto held = held_.find(window);
    if (held == held_.end()) return std::nullopt;
    for (const auto& k : held->second) {
        if (k.event == event) return k.payload;
    }
    return std::nullopt;
}

void EventRegistry::release(std::string_view window) {
    if (auto held = held_.find(window); held != held_.end()) held_.erase(held);
}

namespace {

std::optional<std::uint64_t> arg_id(const core::Json& args, std::string_view key) {
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_number_unsigned()) {
        if (it != args.end() && it->is_number_float()) {
            const double value = it->get<double>();
            // An id may arrive as a floating-point number: 7.0 is accepted as 7, while 7.5 and 0.0
            // are refused. The limit is 2^53, from which doubles no longer tell all whole numbers
            // apart. The range test must precede the cast, which is undefined for values that do
            // not fit.
            if (value >= 1 && value < 9007199254740992.0 &&
                value == static_cast<double>(static_cast<std::uint64_t>(value))) {
                return static_cast<std::uint64_t>(value);
            }
        }
        return std::nullopt;
    }
    return it->get<std::uint64_t>();
}

std::optional<std::string> arg_event(const core::Json& args) {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    std::string name = it->get<std::string>();
    if (!valid_event_name(name)) return std::nullopt;
    return name;
}

}  // namespace

// Call this only with one of the two event routes, since anything but EventListen is treated as
// unlisten. The event name is checked first, so its error wins when the id is missing too.
std::string event_call_reply(EventRegistry& events, std::string_view window, Route route, const PageCall& call) {
    auto event = arg_event(call.args);
    if (!event) return reject_envelope(app::invalid_argument(call.name, "event", "invalid event name"));
    if (route == Route::EventListen) {
        auto handler = arg_id(call.args, "handler");
        if (!handler) return reject_envelope(app::missing_argument(call.name, "handler"));
        const std::uint64_t id = events.listen(window, *event, *handler);
        return reply_envelope(true, std::to_string(id));
    }
    auto id = arg_id(call.args, "eventId");
    if (!id) return reject_envelope(app::missing_argument(call.name, "eventId"));
    events.unlisten(window, *event, *id);
    // The reply is null whether or not a subscription was removed.
    return reply_envelope(true, "null");
}

void answer_page_call(const PermissionTable& table, EventRegistry& events, const app::AppHandle& app,
                      std::string_view page_uri, const std::string& window, std::optional<PageCall> call,
                      const std::function<void(std::string)>& respond) {
    if (!call) return respond(reject_envelope("Invalid command call"));
    const Route route = route_call(table, page_uri, window, call->name);
    switch (route) {
        case Route::Refused:
            return respond(reject_envelope(PermissionTable::refused_text(call->name)));
        case Route::NotFound:
            return respond(reject_envelope(app::command_not_found(call->name)));
        case Route::EventListen:
        case Route::EventUnlisten:
            return respond(event_call_reply(events, window, route, *call));
        case Route::OwnCommand: {
            const std::string name = call->name;
            // The callback captures its own copy of respond, so the command may answer after this
            // function has returned.
            app::InvokeCall invoke{call->name, std::move(call->args), window, [respond](app::InvokeReply answer) {
                                       respond(reply_envelope(answer.ok, answer.json));
                                   }};
            // A false result is answered here as an unknown command, so handle_invoke must not
            // also have used the callback in that case, or the page would get two replies.
            if (!app::handle_invoke(app, std::move(invoke))) respond(reject_envelope(app::command_not_found(name)));
            return;
        }
    }
}

}  // namespace tovik::shell
