// The Windows shell's shared state and the hooks its files give each other; internal to src/shell/windows.
// The windows, the main loop and the side windows (shell_windows.cpp), the page bridge
// (script_bridge.cpp), the tray (tray.cpp); each window's page in a web view (web_view.h).
#pragma once

#include <windows.h>

#include <shellapi.h>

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
#include "shell/shell.h"
#include "shell/shell_state_base.h"
#include "shell/windows/web_view.h"

namespace tovik::shell {

// The messages of the shell's own message window.
inline constexpr UINT kDrainMessage = WM_APP + 1;
inline constexpr UINT kTrayMessage = WM_APP + 2;

struct Shell::State : ShellStateBase {
    // One window and its web view. Lives as long as the shell (the window procedure holds its address).
    struct View {
        State* state = nullptr;
        std::string label;
        HWND window = nullptr;
        std::unique_ptr<WebView> web;
        bool close_hides = false;
        bool focusable = true;
        int min_width = 0;  // at 96 dpi
        int min_height = 0;
        std::string page_later;  // the page's address while its load is held back (load_held_pages)
    };

    WebViewMaker make_web_view;
    HWND messages = nullptr;                                          // the shell's message window
    std::map<std::string, std::unique_ptr<View>, std::less<>> views;  // main thread only
    // The tray (tray.cpp); main thread only.
    bool tray_built = false;
    UINT taskbar_created = 0;  // the message Explorer broadcasts when its taskbar comes (back)
    std::optional<std::string> install_text;

    View* view(std::string_view label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }
};

// ---- the page bridge (script_bridge.cpp)

// The scripts every page of ours gets before its own: the WebView2 transport, then the page bridge.
std::vector<std::string> bridge_scripts();

// What the view's web view tells the shell: messages through the gate, new documents, our files.
WebViewEvents bridge_events(Shell::State::View& view);

// Calls every listener of `event` in the page of window `label`. Main thread.
void deliver_event(Shell::State& state, const std::string& label, const std::string& event,
                   const core::OrderedJson& payload);

// ---- the tray (tray.cpp)

// The tray's part of the message window's messages: true when it handled the message. Main thread.
bool tray_message(Shell::State& state, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace tovik::shell
