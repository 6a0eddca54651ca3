// The shell on Win32: the windows (a top-level window with one web view each), the main loop with its
// queue, events to the pages, the exit, the side windows' services and the application's windows.
#include "shell/windows/shell_windows.h"

#include <shellscalingapi.h>

#include <algorithm>
#include <utility>

#include "app/main_window_focus.h"
#include "surface/side_window.h"
#include "core/files.h"
#include "core/tasks.h"
#include "platform/windows/win32_util.h"
#include "shell/shell_parts.h"
#include "shell/windows/shell_state.h"

namespace tovik::shell {

using platform::windows_desktop::wide_of;

namespace {

using State = Shell::State;
using View = Shell::State::View;

// Made on first use and empty until use_web_view_maker fills it; the constructor of Shell then
// falls back to webview2_maker().
WebViewMaker& chosen_maker() {
    static WebViewMaker maker;
    return maker;
}

// Turns a length at 96 dpi into pixels at `dpi`, rounded to the nearest: 400 at 144 dpi gives 600.
int scaled(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

// Needs a view whose web view is already made: WM_SIZE checks for that, and create_window calls it
// just after setting one.
void fit_view(View& view) {
    RECT client{};
    GetClientRect(view.window, &client);
    view.web->fit(client);
}

// The View comes in as the last argument of CreateWindowExW and is kept in the window's user data
// from WM_NCCREATE on. Messages before that, such as the first WM_GETMINMAXINFO, find no view and
// get the default handling. In the switch, `break` still passes the message to DefWindowProcW,
// while `return` ends it here.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!view) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        // A window that hides on close keeps its page and its entry in `views`, so it can be shown
        // again; for the others the default handling destroys the window.
        case WM_CLOSE:
            if (!view->close_hides) break;
            ShowWindow(window, SW_HIDE);
            return 0;
        // The web view is made after its window, so there may be none yet; create_window does the
        // first fit itself.
        case WM_SIZE:
            if (view->web) fit_view(*view);
            return 0;
        case WM_SHOWWINDOW:
            if (view->web) view->web->set_visible(wparam != FALSE);
            break;
        // The minimums are for the client area at 96 dpi, while Windows wants the outer size in
        // pixels: a minimum width of 400 at 144 dpi becomes 600 plus the borders. A minimum of 0
        // leaves the system's own limit.
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const UINT dpi = GetDpiForWindow(window);
            RECT frame{0, 0, scaled(view->min_width, dpi), scaled(view->min_height, dpi)};
            AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
            if (view->min_width > 0) limits->ptMinTrackSize.x = frame.right - frame.left;
            if (view->min_height > 0) limits->ptMinTrackSize.y = frame.bottom - frame.top;
            return 0;
        }
        // Windows suggests a rectangle fitting the new dpi. Taking it changes the window's size,
        // and the WM_SIZE that follows refits the web view.
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        // Goes with WS_EX_NOACTIVATE from create_window: a click doesn't activate the window but
        // still reaches it.
        case WM_MOUSEACTIVATE:
            if (!view->focusable) return MA_NOACTIVATE;
            break;
        // Only the low word of wparam tells whether the window became active; the high word tells
        // whether it is minimised.
        case WM_ACTIVATE:
            // The main window gained the focus: the application hears it as an event of its own.
            if (view->label == "main" && LOWORD(wparam) != WA_INACTIVE && view->state->app)
                view->state->app->app_events->emit(app::kMainWindowFocusEvent, nullptr);
            break;
        case WM_ERASEBKGND:
            // The web view paints the whole client area; a see-through window has no background.
            return 1;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Runs on the thread that made the message window. kDrainMessage, posted by the queue's waker,
// runs the waiting jobs here; the tray sees every other message before the default handling does.
LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state && message == kDrainMessage) {
        state->queue.drain();
        return 0;
    }
    if (state && tray_message(*state, message, wparam, lparam)) return 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

void register_classes() {
    // A class name can be registered only once per process, so the static makes later calls do
    // nothing.
    static const bool done = [] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windows{};
        windows.cbSize = sizeof windows;
        windows.lpfnWndProc = window_procedure;
        windows.hInstance = instance;
        windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windows.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        windows.lpszClassName = kWindowClass;
        RegisterClassExW(&windows);
        WNDCLASSEXW messages{};
        messages.cbSize = sizeof messages;
        messages.lpfnWndProc = message_procedure;
        messages.hInstance = instance;
        messages.lpszClassName = kMessageWindowClass;
        RegisterClassExW(&messages);
        return true;
    }();
    (void)done;
}

void show_main(State& state) {
    View* main = state.view("main");
    if (!main) return;
    // SW_SHOW alone would leave a minimised window minimised, so it is restored first.
    if (IsIconic(main->window)) ShowWindow(main->window, SW_RESTORE);
    ShowWindow(main->window, SW_SHOW);
    SetForegroundWindow(main->window);
}

// The indicator's and the notice's window services, in physical pixels (the program is per-monitor DPI
// aware).
class Win32SideWindows : public surface::SideWindows {
public:
    explicit Win32SideWindows(State* state) : state_(state) {}

    // Reads the locked set of labels, not `views`, which belongs to the main thread. A label
    // enters the set only once create_window has finished its window.
    bool exists(std::string_view label) override {
        std::lock_guard lock(state_->labels_mutex);
        return state_->labels.contains(label);
    }

    std::expected<std::pair<double, double>, std::string> cursor_position() override {
        POINT at{};
        if (!GetCursorPos(&at)) return std::unexpected(platform::windows_desktop::last_error_text());
        return std::pair<double, double>{at.x, at.y};
    }

    // A point that lies on no monitor gives a null handle, which describe turns into none.
    std::optional<surface::Monitor> monitor_at(double x, double y) override {
        const POINT at{surface::round_to_i32(x), surface::round_to_i32(y)};
        return describe(MonitorFromPoint(at, MONITOR_DEFAULTTONULL));
    }

    // The primary monitor's top left corner is the origin of the desktop's coordinates, so (0, 0)
    // finds it.
    std::optional<surface::Monitor> primary_monitor() override {
        return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    }

    void move(std::string_view label, std::int32_t x, std::int32_t y) override {
        on_window(label, [x, y](HWND window) {
            SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        });
    }

    // The cap comes before the cast, so 4294967295 becomes 16384 and not a negative int. A width
    // or height of 0 is ignored and the window keeps its size.
    void resize(std::string_view label, std::uint32_t width, std::uint32_t height) override {
        const int w = static_cast<int>(std::min<std::uint32_t>(width, 16384));
        const int h = static_cast<int>(std::min<std::uint32_t>(height, 16384));
        if (w <= 0 || h <= 0) return;
        on_window(label, [w, h](HWND window) {
            SetWindowPos(window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        });
    }

    void show(std::string_view label) override {
        on_window(label, [](HWND window) {
            // Shown above the others without taking the focus from the window the user types in.
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        });
    }

    void hide(std::string_view label) override {
        on_window(label, [](HWND window) { ShowWindow(window, SW_HIDE); });
    }

    void set_ignore_mouse(std::string_view label, bool ignore) override {
        on_window(label, [ignore](HWND window) {
            // A layered, transparent window lets every click fall through to the window below.
            LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
            // WS_EX_LAYERED stays on when clicks are taken again; only the transparent bit decides
            // whether they fall through.
            style =
                ignore ? style | WS_EX_LAYERED | WS_EX_TRANSPARENT : style & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT);
            SetWindowLongPtrW(window, GWL_EXSTYLE, style);
            // A window just made layered isn't drawn until its attributes are set; alpha 255 keeps
            // it fully opaque.
            if (ignore) SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
        });
    }

private:
    // Positions may be negative, for a monitor left of or above the primary one. The work area is
    // the monitor without the taskbar and other docked bars.
    static std::optional<surface::Monitor> describe(HMONITOR monitor) {
        if (!monitor) return std::nullopt;
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
        UINT dpi_x = 96, dpi_y = 96;
        // Without a dpi from the system the scale is 1; 144 dpi gives 1.5.
        if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
        surface::Monitor m;
        m.name = platform::windows_desktop::utf8_of(info.szDevice);
        m.x = info.rcMonitor.left;
        m.y = info.rcMonitor.top;
        m.width = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcMonitor.right - info.rcMonitor.left));
        m.height = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcMonitor.bottom - info.rcMonitor.top));
        m.work_x = info.rcWork.left;
        m.work_y = info.rcWork.top;
        m.work_width = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcWork.right - info.rcWork.left));
        m.work_height = static_cast<std::uint32_t>(std::max<LONG>(0, info.rcWork.bottom - info.rcWork.top));
        m.scale = static_cast<double>(dpi_x) / 96.0;
        return m;
    }

    // The label is copied because the caller's text may be gone when the job runs. The window is
    // looked up at that time, on the main thread, and the job is dropped when there is none.
    void on_window(std::string_view label, std::function<void(HWND)> job) {
        State* state = state_;
        state->run_on_main([state, label = std::string(label), job = std::move(job)] {
            if (View* view = state->view(label)) job(view->window);
        });
    }

    State* state_;
};

}  // namespace

// Takes effect for shells made afterwards: the constructor reads the maker once.
void use_web_view_maker(WebViewMaker maker) { chosen_maker() = std::move(maker); }

// The message window belongs to the thread that runs this constructor, so run() has to be called
// on the same thread for queued jobs and tray messages to arrive. The classes must be registered
// before that window is made.
Shell::Shell(const AppContext& context, app::AppHandle app) : state_(std::make_unique<State>()) {
    state_->context = context;
    state_->app = std::move(app);
    state_->make_web_view = chosen_maker() ? chosen_maker() : webview2_maker();
    register_classes();
    State* state = state_.get();
    state->messages = CreateWindowExW(0, kMessageWindowClass, L"Tovik", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), state);
    state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // A message-only window hears no broadcast: the taskbar's return is let through to it.
    if (state->taskbar_created)
        ChangeWindowMessageFilterEx(state->messages, state->taskbar_created, MSGFLT_ALLOW, nullptr);
    // Set last because it needs the message window. PostMessageW works from any thread, so a job
    // queued elsewhere is still run by the main loop.
    state_->queue.set_waker([state] { PostMessageW(state->messages, kDrainMessage, 0, 0); });
}

Shell::~Shell() = default;

// Makes the window, then its web view, then enters both in the shell's tables, so a failed step
// leaves no entry behind. The View is on the heap because the window procedure and the bridge's
// events keep its address; moving the pointer into `views` doesn't change it. The window starts
// hidden, as no style asks for it to be visible.
std::expected<void, std::string> Shell::create_window(const WindowSpec& options) {
    if (state_->views.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
    auto view = std::make_unique<View>();
    view->state = state_.get();
    view->label = options.label;
    view->close_hides = options.close_hides;
    view->focusable = options.focusable;
    view->min_width = options.min_width;
    view->min_height = options.min_height;

    DWORD style = options.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    DWORD extended = 0;
    if (options.skip_taskbar) extended |= WS_EX_TOOLWINDOW;
    if (options.always_on_top) extended |= WS_EX_TOPMOST;
    if (!options.focusable) extended |= WS_EX_NOACTIVATE;
    const UINT dpi = GetDpiForSystem();
    RECT frame{0, 0, scaled(options.width, dpi), scaled(options.height, dpi)};
    // The asked size is the client area's, so a decorated window grows by its frame; a popup has
    // none.
    if (options.decorations) AdjustWindowRectExForDpi(&frame, style, FALSE, extended, dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    // In a work area of 1920 x 1040 at the origin, a window of 800 x 600 lands at (560, 220). The
    // lower bound of 0 keeps the top left corner of an oversized window inside the area.
    if (options.center) {
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        x = work.left + std::max<LONG>(0, (work.right - work.left - width) / 2);
        y = work.top + std::max<LONG>(0, (work.bottom - work.top - height) / 2);
    } else if (!options.decorations) {
        // CW_USEDEFAULT has a meaning for overlapped windows only, so a popup gets a position of
        // its own.
        x = 0;
        y = 0;
    }
    view->window = CreateWindowExW(extended, kWindowClass, wide_of(options.title).c_str(), style, x, y, width, height,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), view.get());
    if (!view->window)
        return std::unexpected("couldn't make the window " + options.label + " (" +
                               platform::windows_desktop::last_error_text() + ")");

    WebViewOptions web;
    web.parent = view->window;
    web.transparent = options.transparent;
    web.document_scripts = bridge_scripts();
    web.data_folder = core::data_dir() / "WebView2";
    auto made = state_->make_web_view(web, bridge_events(*view));
    if (!made) {
        // Must come before the return frees the View, since the window procedure still uses it
        // while the window is destroyed.
        DestroyWindow(view->window);
        return std::unexpected("couldn't make the web view of " + options.label + ": " + made.error());
    }
    view->web = std::move(*made);
    fit_view(*view);
    if (options.page_later) {
        view->page_later = app_uri(options.page);
    } else {
        view->web->navigate(app_uri(options.page));
    }
    // `view` is empty after this move, so everything that needs it comes earlier.
    state_->views.emplace(options.label, std::move(view));
    {
        std::lock_guard lock(state_->labels_mutex);
        state_->labels.insert(options.label);
    }
    return {};
}

void Shell::load_held_pages() {
    for (auto& [label, view] : state_->views) {
        if (view->page_later.empty()) continue;
        // The address is cleared as it is taken, so a second call doesn't load the page again.
        view->web->navigate(std::exchange(view->page_later, {}));
    }
}

void Shell::show_main_window() {
    State* state = state_.get();
    state->run_on_main([state] { show_main(*state); });
}

// None when there is no main window, and also when ask itself brings no answer. A minimised window
// still counts as visible.
std::optional<bool> Shell::main_window_visible() {
    State* state = state_.get();
    auto visible = state->ask<std::optional<bool>>([state]() -> std::optional<bool> {
        View* main = state->view("main");
        if (!main) return std::nullopt;
        return IsWindowVisible(main->window) != FALSE;
    });
    return visible ? *visible : std::nullopt;
}

void Shell::after_main_painted(std::function<void()> job) {
    State* state = state_.get();
    // Once the main window has settled the job runs at once, on the caller's thread; before that
    // it waits for the first paint or the time limit.
    if (state->main_settled) {
        job();
        return;
    }
    state->after_main_painted.push_back(std::move(job));
    // Without a paint the jobs run after the limit, from the main loop.
    (void)core::start_detached("settle-wait", [state] {
        // The wait has a thread of its own so that the main loop keeps running; settle_main itself
        // goes back through the queue.
        std::this_thread::sleep_for(std::chrono::seconds(kSettleLimitSeconds));
        state->queue.post([state] { state->settle_main(); });
    });
}

void Shell::emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) {
    emit_to_window(*state_, window, event, payload);
}

void Shell::post(std::function<void()> job) { state_->queue.post(std::move(job)); }

int Shell::run() {
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return state_->exit_code;
}

void Shell::exit(int code) {
    // Only the first call counts: exit(0) followed by exit(1) ends with 0.
    if (state_->exiting.exchange(true)) return;
    State* state = state_.get();
    // Queued because PostQuitMessage ends the loop of the thread that calls it, which must be the
    // main one. The exit handler runs first, while the loop and the windows are still there.
    state->queue.post([state, code] {
        state->exit_code = code;
        if (state->on_exit) state->on_exit();
        // Handed over directly, as the message window itself is not destroyed at this point.
        tray_message(*state, WM_DESTROY, 0, 0);
        PostQuitMessage(code);
    });
}

void Shell::set_exit_handler(std::function<void()> on_exit) { state_->on_exit = std::move(on_exit); }

void Shell::install_app_windows() { state_->app->install_windows(app_windows_of(this)); }

// Made on the first call and shared by later ones. It holds a plain pointer to the shell's state,
// so it must not be used after the Shell is gone.
std::shared_ptr<surface::SideWindows> Shell::side_windows() {
    if (!state_->side_windows) state_->side_windows = std::make_shared<Win32SideWindows>(state_.get());
    return state_->side_windows;
}

}  // namespace tovik::shell
