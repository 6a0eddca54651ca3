// The window in front on KDE Plasma's Wayland session: KWin runs a small script of ours (loaded through
// its scripting interface on the session bus) that reports the active window's class, title, process and
// geometry to us over the bus on each activation change; nothing is asked while nothing changes.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/focus.h"
#include "platform/kwin_report.h"

namespace tovik::platform::linux_desktop {

inline constexpr const char* kKwinBusName = "org.kde.KWin";
inline constexpr const char* kKwinScriptingPath = "/Scripting";
inline constexpr const char* kKwinScripting = "org.kde.kwin.Scripting";
// Where the script's reports come to: an object of ours on our own connection.
inline constexpr const char* kKwinReportPath = "/app/tovik/ActiveWindow";
inline constexpr const char* kKwinReportInterface = "app.tovik.ActiveWindow";
inline constexpr const char* kKwinReportMethod = "Report";
// The name the script is loaded under in KWin (one Tovik runs at a time).
inline constexpr const char* kKwinPluginName = "tovik-active-window";

class KwinActiveWindow {
public:
    // Loads the script into KWin on the session bus and waits at most `limit` for its first report.
    // Errors: no session bus, no KWin on it, no runtime folder for the script's file, KWin refused the
    // script, or no report came in time (the script is unloaded again then).
    static std::expected<std::shared_ptr<KwinActiveWindow>, std::string> start(std::chrono::milliseconds limit);
    // Unloads the script from KWin and removes its file.
    ~KwinActiveWindow();
    // The same, ahead (as the process ends); the last report stays. Any thread.
    void unload();
    KwinActiveWindow(const KwinActiveWindow&) = delete;
    KwinActiveWindow& operator=(const KwinActiveWindow&) = delete;

    // The active window of the last report; none when no window is active. Any thread.
    std::optional<KwinWindow> active();
    // How many reports were taken, and how many refused (not from KWin, or not a report). Any thread.
    int reports_taken();
    int reports_refused();
    // Our unique name on the session bus, where the script sends its reports.
    std::string bus_name();

    struct State;  // the connection's side, on a thread of its own

private:
    explicit KwinActiveWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// A focus reader whose caret is in screen coordinates on KDE: the inner reader's caret (within its
// window on Wayland) plus the active window's content origin as KWin reported it. Thread-safe as the
// inner reader is.
class KwinCaretFocus : public FocusReader {
public:
    KwinCaretFocus(std::shared_ptr<FocusReader> inner, std::shared_ptr<KwinActiveWindow> kwin)
        : inner_(std::move(inner)), kwin_(std::move(kwin)) {}
    void watch() override { inner_->watch(); }
    std::optional<FocusedControl> focused_control(int pid) override;
    std::optional<ScreenRect> window_caret() override { return inner_->window_caret(); }

private:
    std::shared_ptr<FocusReader> inner_;
    std::shared_ptr<KwinActiveWindow> kwin_;
};

}  // namespace tovik::platform::linux_desktop
