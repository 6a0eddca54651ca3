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
#include "shell/shell_gtk.h"

namespace tovik::shell {

struct Shell::State {
    // One window and its web view. Lives as long as the shell (signal handlers hold its address).
    struct View {
        State* state = nullptr;
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* web = nullptr;
        bool close_hides = false;
        std::string page_later;  // the page's address while its load is held back (load_held_pages)
    };
    // One tray menu item; the address is its "activate" handler's data.
    struct MenuEntry {
        State* state = nullptr;
        std::string id;
    };

    AppContext context;
    app::AppHandle app;
    // The web context of every window (new_web_context); lives as long as the process.
    WebKitWebContext* web_context = nullptr;
    MainQueue queue;
    std::thread::id main_thread = std::this_thread::get_id();
    std::map<std::string, std::unique_ptr<View>, std::less<>> views;  // main thread only
    EventRegistry events;                                             // main thread only
    std::function<void()> on_exit;
    std::atomic<bool> exiting{false};
    // The main window's page reported its first paint (logged once); main thread only.
    bool main_painted = false;
    // What waits for the main window's first paint (Shell::after_main_painted); main thread only.
    bool main_settled = false;
    std::vector<std::function<void()>> after_main_painted;
    // Runs what waited for the first paint, once: at the paint, or at the time limit without one.
    void settle_main() {
        if (main_settled) return;
        main_settled = true;
        for (auto& job : std::exchange(after_main_painted, {})) job();
    }
    int exit_code = 0;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* install_item = nullptr;  // the tray's Install item; main thread only
    std::vector<std::unique_ptr<MenuEntry>> menu_entries;
    // The labels of the windows made so far, readable from any thread.
    std::mutex labels_mutex;
    std::set<std::string, std::less<>> labels;
    std::shared_ptr<surface::SideWindows> side_windows;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

    // Runs the job now on the main thread, or posts it there from any other. Any thread.
    void run_on_main(std::function<void()> job) {
        if (on_main_thread()) {
            job();
        } else {
            queue.post(std::move(job));
        }
    }

    // Runs a read on the main thread and waits for it at most 500 ms (none when it doesn't answer).
    // Any thread.
    template <typename T>
    std::optional<T> ask(std::function<T()> read) {
        if (on_main_thread()) return read();
        auto promise = std::make_shared<std::promise<T>>();
        auto answer = promise->get_future();
        queue.post([promise, read = std::move(read)] { promise->set_value(read()); });
        if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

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
