// The page bridge's native rules: our pages' origin, the gate every page call passes, the listener
// registry behind "plugin:event|listen", and the texts that cross into the page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/json.h"
#include "shell/app_context.h"

namespace tovik::shell {

// The URI scheme that serves the embedded files, and the one origin our pages have. Not "tovik",
// which is the deep-link scheme.
inline constexpr std::string_view kAppScheme = "tovik-app";
inline constexpr std::string_view kAppOrigin = "tovik-app://localhost";

// The name of the script-message handler the page posts its calls to.
inline constexpr std::string_view kMessageHandlerName = "tovik";
// The name of the handler the page posts its first contentful paint to (its clock, ms since the epoch).
inline constexpr std::string_view kPaintHandlerName = "tovikPaint";
// The name of the handler a see-through window's page posts what it draws to (shell/page_shape.h).
inline constexpr std::string_view kShapeHandlerName = "tovikShape";

inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";

// True when the URI is a document of our own origin: it begins with "tovik-app://localhost/".
bool is_app_uri(std::string_view uri);

// The address of an embedded page: "index.html" gives "tovik-app://localhost/index.html".
std::string app_uri(std::string_view page);

// The asset key of one of our URIs: its path, without query or fragment ("/index.html"); "/" gives
// "/index.html". None for a URI of another origin.
std::optional<std::string> asset_path_of(std::string_view uri);

// Where a page's call goes.
enum class Route {
    OwnCommand,   // to the command layer (handle_invoke)
    EventListen,  // the shell's own listener registry
    EventUnlisten,
    NotFound,  // an admitted shell command the shell does not run: "Command {} not found"
    Refused,   // PermissionTable::refused_text
};

// The gate: a page of another origin is refused everything; otherwise the permission table decides
// for the calling window's label. `page_uri` is the calling web view's current URI.
Route route_call(const PermissionTable& table, std::string_view page_uri, std::string_view window_label,
                 std::string_view command);

// Event names: only ASCII letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

// A page call read from the posted message text {"name": text, "args": object (optional)}.
struct PageCall {
    std::string name;
    core::Json args = core::Json::object();
};
std::optional<PageCall> read_page_call(std::string_view message);

// The reply the page bridge reads: {"ok":true,"value":<result>} or {"ok":false,"value":<rejection>}.
// `value_json` is compact JSON text.
std::string reply_envelope(bool ok, std::string_view value_json);
// A rejection with a text: {"ok":false,"value":"<text>"}.
std::string reject_envelope(std::string_view text);

// The event object a page listener receives: {"event":name,"id":subscription,"payload":payload}; the
// payload's keys keep their order.
std::string event_object_json(std::string_view event, std::uint64_t subscription, const core::OrderedJson& payload);

// The reply to "plugin:event|listen" or "plugin:event|unlisten" (route EventListen or EventUnlisten) from
// the calling window's listeners: the subscription id, or null; rejected for a bad event name or id.
class EventRegistry;
std::string event_call_reply(EventRegistry& events, std::string_view window, Route route, const PageCall& call);

// Answers a page's call (none: its message didn't read) from the page at `page_uri` in the window
// `window`: through the gate, then to the listener registry or the command layer, which may answer later
// and on any thread. `respond` takes the reply envelope, once.
void answer_page_call(const PermissionTable& table, EventRegistry& events, const app::AppHandle& app,
                      std::string_view page_uri, const std::string& window, std::optional<PageCall> call,
                      const std::function<void(std::string)>& respond);

// The listeners of each window's page. Main thread only.
class EventRegistry {
public:
    struct Target {
        std::uint64_t subscription;
        std::uint64_t handler;  // the page's callback id
    };

    // Adds a listener; returns its subscription id (never 0).
    std::uint64_t listen(std::string_view window, std::string_view event, std::uint64_t handler);
    // Removes the subscription of this window and event; unknown ids are ignored.
    void unlisten(std::string_view window, std::string_view event, std::uint64_t subscription);
    // Forgets every listener of the window (its page was replaced).
    void clear(std::string_view window);
    // The listeners of the event in the window, in registration order.
    std::vector<Target> targets(std::string_view window, std::string_view event) const;

    // A window whose page isn't there yet (its load waits for the window's first showing) misses
    // nothing sent to it meanwhile: from hold() until release(), an event of the window that has no
    // listener is kept, the last payload of each name, for each listener of that name the page adds
    // while held: as its scripts run, before its load finishes (release).
    void hold(std::string_view window);
    // Keeps the event when the window is held and nothing listens to it; false when it goes out now.
    bool keep(std::string_view window, std::string_view event, const core::OrderedJson& payload);
    // The payload kept for the window's event; none when there is none.
    std::optional<core::OrderedJson> kept(std::string_view window, std::string_view event) const;
    // Ends the window's hold (its page has loaded); what was kept is dropped.
    void release(std::string_view window);

private:
    struct Entry {
        std::string window;
        std::string event;
        Target target;
    };
    struct Kept {
        std::string event;
        core::OrderedJson payload;
    };
    std::vector<Entry> entries_;
    std::map<std::string, std::vector<Kept>, std::less<>> held_;  // by window
    std::uint64_t next_ = 1;
};

}  // namespace tovik::shell
