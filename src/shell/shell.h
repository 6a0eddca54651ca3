// The web-view shell: windows with our pages, the page bridge, events, tray (GTK 3 and WebKitGTK on
// Linux, *_gtk.cpp; Win32 and WebView2 on Windows, *_win32.cpp).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "surface/side_window.h"
#include "core/json.h"
#include "shell/app_context.h"

namespace tovik::shell {

// One window with one web view, addressed by its label.
struct WindowSpec {
    std::string label;
    std::string page;  // "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = true;
    bool decorations = true;
    bool skip_taskbar = false;
    bool close_hides = false;  // the close button hides the window instead of destroying it
    // The indicator and the notice: a see-through window above all others that never takes the
    // keyboard focus (it is never activated, not even by a click) and is not resizable by the user.
    bool transparent = false;
    bool always_on_top = false;
    bool focusable = true;
    // The page is not loaded with the window but by Shell::load_held_pages.
    bool page_later = false;
    // The page is loaded the first time the window is shown, and events sent to it before its page
    // listens are kept for it (EventRegistry::hold): a start that stays hidden spends nothing on it.
    // The GTK shell's; the Windows shell loads the page with the window.
    bool page_when_shown = false;
};

// The indicator's or the notice's options: see-through, above all others, outside the taskbar, never
// focused, close only hides; placed and sized when shown.
WindowSpec side_window_spec(std::string label, std::string page, std::string title, int width, int height);

// The main window's options from the manifest's WindowConfig; its close only hides it.
WindowSpec main_window_spec(const WindowConfig& config);

// The shell. One per process; every method runs on the main thread unless it says otherwise.
// gtk_init must have succeeded before it is made.
class Shell {
public:
    Shell(const AppContext& context, app::AppHandle app);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the window hidden and loads its page (unless `page_later`). An error when the label is
    // taken.
    std::expected<void, std::string> create_window(const WindowSpec& options);
    // Loads the pages of the windows made with `page_later`, once each.
    void load_held_pages();

    // The tray icon with its menu (kTrayItems). A missing tray host is not an error: the icon just
    // isn't shown. Error "app icon" when the application icon can't be loaded.
    std::expected<void, std::string> build_tray();
    // Shows the tray's Install item with this text, or hides it (none). Any thread.
    void show_tray_install(const std::optional<std::string>& text);

    // Un-minimises, shows and focuses "main"; nothing when there is no such window. Any thread.
    void show_main_window();
    // Whether the main window is on screen; none without one, or when the main loop does not answer
    // within 500 ms. Any thread.
    std::optional<bool> main_window_visible();

    // Runs the job on the main thread once the main window's page has reported its first paint, or
    // kSettleLimitSeconds after this call when it reports none. At once when that moment passed already.
    void after_main_painted(std::function<void()> job);
    static constexpr int kSettleLimitSeconds = 5;

    // Sends an event to the page of the window with this label (see App::emit). Any thread.
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload);

    // Runs the job on the main thread, after the jobs posted before it. Any thread.
    void post(std::function<void()> job);

    // Runs the event loop until exit() and answers the exit code.
    int run();

    // Runs the exit handling (`on_exit`) on the main thread and ends the loop with this code. Any
    // thread; a second request while exiting is ignored.
    void exit(int code);
    // What runs on the main thread before the loop ends.
    void set_exit_handler(std::function<void()> on_exit);

    // Installs this shell as the application's windows (App::install_windows). Main thread, once.
    void install_app_windows();

    // The window services of the indicator and the notice (pointer, monitors, move, resize, show,
    // hide, click-through) for the windows this shell made. Any thread; the answer lives as long as
    // the shell.
    std::shared_ptr<surface::SideWindows> side_windows();

    struct State;  // opaque; defined with the implementation

private:
    std::unique_ptr<State> state_;
};

}  // namespace tovik::shell
