// The GTK shell's shared state and the hooks its files give each other; internal to src/shell. Each job
// of the shell is one file: the windows (windows_gtk.cpp), the page bridge (script_bridge_gtk.cpp),
// the embedded files (assets_gtk.cpp), where pages may go (navigation_gtk.cpp), the application icon
// (app_icon_gtk.cpp), the tray (tray_gtk.cpp), the side windows' geometry (side_windows_gtk.cpp), and
// the main loop with its queue (main_loop_gtk.cpp).
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "shell/main_queue.h"
#include "shell/shell_state_base.h"
#include "shell/shell_gtk.h"

namespace tovik::shell {

struct Shell::State : ShellStateBase {
    // One window and its web view. Lives as long as the shell (signal handlers hold its address).
    struct View {
        State* state = nullptr;
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* web = nullptr;
        bool close_hides = false;
        std::string page_later;       // the page's address while its load is held back (load_held_pages)
        std::string page_when_shown;  // the page's address until the window is first shown
    };
    // One tray menu item; the address is its "activate" handler's data.
    struct MenuEntry {
        State* state = nullptr;
        std::string id;
    };

    // The web context of every window (new_web_context); lives as long as the process.
    WebKitWebContext* web_context = nullptr;
    std::map<std::string, std::unique_ptr<View>, std::less<>> views;  // main thread only
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* install_item = nullptr;  // the tray's Install item; main thread only
    std::vector<std::unique_ptr<MenuEntry>> menu_entries;

    // The window with this label; none when there is none. Main thread.
    View* view(std::string_view label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }
};

// ---- the windows (windows_gtk.cpp)

// ---- the page bridge (script_bridge_gtk.cpp)

// A new content manager for the view's web view: the bridge script injected at document start and the
// script-message handler that passes the page's calls through the gate to the command layer. The
// caller owns the reference; none when the handler can't be registered.
WebKitUserContentManager* new_bridge_content(Shell::State::View& view);

// Forgets the page's listeners whenever the view's web view commits a new document. Main thread.
void clear_listeners_on_new_page(Shell::State::View& view);

// Calls every listener of `event` in the page of window `label` with the payload as data; nothing
// when there is no such window. Main thread.
void deliver_event(Shell::State& state, const std::string& label, const std::string& event,
                   const core::OrderedJson& payload);

// ---- the embedded files (assets_gtk.cpp)

// Serves the asset table under kAppScheme for every web view of state.web_context, the scheme counted as
// secure. Once per context, main thread; `state` must outlive every load.
void register_asset_scheme(Shell::State& state);

// ---- the web context (web_context_gtk.cpp)

// A new web context for every window's view: its website data manager keeps WebKit's data and cache in
// the data folder's WebKit/ (and WebKit/Cache/), and its caches are bounded: no resource or page cache,
// and a web or network process that grows past a bound gives memory back. Main thread, before any view
// exists; the caller owns the reference.
WebKitWebContext* new_web_context();

// ---- where pages may go (navigation_gtk.cpp)

// Keeps the view's web view on our origin: navigations elsewhere are refused, and an outside link the
// user followed opens in the browser. Main thread.
void keep_navigation_on_our_origin(Shell::State::View& view);

// ---- the application icon (app_icon_gtk.cpp)

// The embedded application icon's PNG bytes, in the program's read-only data.
std::string_view app_icon_png();

// The application icon as a pixbuf the caller owns; none when the embedded PNG doesn't decode.
GdkPixbuf* load_app_icon();

}  // namespace tovik::shell
