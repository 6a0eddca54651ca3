// The Windows shell under Wine with fake web views (fake_web_view.h): prints one line per fact, which
// wine_shell_e2e.sh compares with what the shell must do.
//   shell_windows_check shell                       the windows, pages, bridge, events and tray
//   shell_windows_check open ADDRESS                opens the address as the system does for a link
//   shell_windows_check instance ID FILE SECONDS    claims the single instance ID with this start's
//                                                   arguments; the first keeps it SECONDS seconds and
//                                                   appends each hand-over to FILE (arguments joined by |)
//   shell_windows_check update FEED KEY CA SECONDS  the running Tovik's updater, as Install does: holds the
//                                                   single instance app.tovik.windows, checks the feed at
//                                                   FEED with the public key KEY (Base64 of its file),
//                                                   trusting the certificates of the PEM file CA, stages
//                                                   and starts the installer, then keeps the instance
//                                                   SECONDS more (the program's exit handling) and ends
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "core/http.h"
#include "core/json.h"
#include "core/main_window.h"
#include "core/tasks.h"
#include "platform/platform.h"
#include "platform/windows/win32_util.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/windows/shell_windows.h"
#include "tests/shell/windows/fake_web_view.h"
#include "updater/check.h"
#include "updater/install.h"

namespace {

using namespace tovik;
using shell::test::FakePage;

void say(const std::string& name, const std::string& value) { std::printf("%s %s\n", name.c_str(), value.c_str()); }

std::string yes(bool value) { return value ? "yes" : "no"; }

std::string size_of_client(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return std::to_string(client.right) + "x" + std::to_string(client.bottom);
}

// The page at `source` posts a bridge call; answers the reply the shell posted back (its text).
std::string call(FakePage& page, const std::string& source, std::uint64_t id, const core::Json& message) {
    const std::size_t before = page.posted.size();
    core::Json envelope{{"call", id}, {"message", message.dump()}};
    page.events.on_message(source, envelope.dump());
    if (page.posted.size() == before) return "none";
    const core::Json reply = core::Json::parse(page.posted.back());
    return reply.value("reply", std::uint64_t{0}) == id ? reply.value("text", std::string("?")) : "wrong-id";
}

int check_shell() {
    platform::install(platform::make_windows_platform());
    shell::test::FakePages pages;
    shell::use_web_view_maker(pages.maker());
    auto built = shell::build_app_context(shell::AssetTable::embedded());
    if (!built) return say("context", built.error()), 1;
    auto app = std::make_shared<app::App>();
    auto* shell_ptr = new shell::Shell(*built, app);
    shell::Shell& shell = *shell_ptr;
    shell.install_app_windows();
    for (const auto& window : built->config.windows) {
        if (auto made = shell.create_window(shell::main_window_spec(window)); !made)
            return say("main", made.error()), 1;
    }
    auto chip = shell::side_window_spec("chip", "chip.html", "Tovik indicator", 320, 44);
    chip.page_later = true;
    if (auto made = shell.create_window(chip); !made) return say("chip", made.error()), 1;
    bool painted = false;
    shell.after_main_painted([&painted] { painted = true; });

    shell.post([&] {
        const std::string ours = "tovik-app://localhost/index.html";
        HWND main = FindWindowW(shell::kWindowClass, L"Tovik");
        HWND chip_window = FindWindowW(shell::kWindowClass, L"Tovik indicator");
        auto page = pages.of(L"Tovik");
        auto chip_page = pages.of(L"Tovik indicator");
        say("main-window", yes(main && page));
        if (!main || !page || !chip_window || !chip_page) return shell.exit(1);
        say("main-client", size_of_client(main));
        RECT outer{};
        GetWindowRect(main, &outer);
        const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
        say("main-decorated", yes((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW));
        say("main-hidden", yes(!IsWindowVisible(main)));
        say("main-page", page->loaded.empty() ? "none" : page->loaded.front());
        const auto& scripts = page->options.document_scripts;
        say("main-scripts", yes(scripts.size() == 2 && scripts[0].find("chrome.webview") != std::string::npos &&
                                scripts[1].find("__TOVIK__") != std::string::npos));
        say("main-web-view-fills", yes(page->bounds.right > 0 && page->bounds.bottom > 0));

        // The files of our origin, each page with its policy; nothing of another origin.
        auto served = page->events.on_request(ours);
        say("asset-page",
            served ? served->content_type + " csp " + yes(served->csp && served->csp->starts_with("default-src 'self'"))
                   : "none");
        say("asset-missing", page->events.on_request("tovik-app://localhost/nothing.html") ? "served" : "none");
        say("asset-foreign", page->events.on_request("https://example.com/index.html") ? "served" : "none");

        // The bridge: the gate, the listener registry, the command layer.
        say("listen",
            call(*page, ours, 1, {{"name", "plugin:event|listen"}, {"args", {{"event", "x"}, {"handler", 7}}}}));
        say("refused", call(*page, "https://example.com/", 2, {{"name", "changelog"}}));
        const std::string changelog = call(*page, ours, 3, {{"name", "changelog"}});
        say("changelog", changelog.starts_with("{\"ok\":true") ? "ok" : changelog);
        say("unknown", call(*page, ours, 4, {{"name", "no_such_command"}}));
        say("malformed", call(*page, ours, 5, core::Json("not a call")));

        // Events reach the page's listeners as message data, until a new document replaces the page.
        std::size_t before = page->posted.size();
        shell.emit("main", "x", core::OrderedJson{{"a", 1}});
        say("event", page->posted.size() == before ? "none" : page->posted.back());
        before = page->posted.size();
        page->events.on_new_document();
        shell.emit("main", "x", core::OrderedJson{{"a", 2}});
        say("event-after-new-document", page->posted.size() == before ? "none" : page->posted.back());

        // The main window's first paint lets what waited for it run.
        page->events.on_message(ours, core::Json{{"paint", "1766000000000.5"}}.dump());
        say("after-paint", yes(painted));

        // The main window: its least size, and its close only hides it.
        SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
        say("main-least-client", size_of_client(main));
        ShowWindow(main, SW_SHOW);
        SendMessageW(main, WM_CLOSE, 0, 0);
        say("close-hides", yes(IsWindow(main) && !IsWindowVisible(main)));

        // The indicator: never activated, outside the taskbar, above the others, see-through, clicks pass.
        const LONG_PTR extended = GetWindowLongPtrW(chip_window, GWL_EXSTYLE);
        say("chip-noactivate", yes(extended & WS_EX_NOACTIVATE));
        say("chip-toolwindow", yes(extended & WS_EX_TOOLWINDOW));
        say("chip-topmost", yes(extended & WS_EX_TOPMOST));
        say("chip-transparent-view", yes(chip_page->options.transparent));
        say("chip-page-held", chip_page->loaded.empty() ? "yes" : chip_page->loaded.front());
        shell.load_held_pages();
        say("chip-page", chip_page->loaded.empty() ? "none" : chip_page->loaded.front());
        auto side = shell.side_windows();
        side->set_ignore_mouse("chip", true);
        say("chip-click-through", yes(GetWindowLongPtrW(chip_window, GWL_EXSTYLE) & WS_EX_TRANSPARENT));
        ShowWindow(main, SW_SHOW);
        SetForegroundWindow(main);
        side->move("chip", 200, 150);
        side->resize("chip", 300, 40);
        side->show("chip");
        RECT placed{};
        GetWindowRect(chip_window, &placed);
        say("chip-shown", yes(IsWindowVisible(chip_window)));
        say("chip-placed", std::to_string(placed.left) + "," + std::to_string(placed.top) + " " +
                               std::to_string(placed.right - placed.left) + "x" +
                               std::to_string(placed.bottom - placed.top));
        say("chip-left-focus-alone", yes(GetForegroundWindow() == main));
        side->hide("chip");
        say("chip-hidden", yes(!IsWindowVisible(chip_window)));
        say("side-exists", yes(side->exists("chip") && !side->exists("nothing")));
        say("primary-monitor", yes(side->primary_monitor().has_value()));

        // The tray: its icon, its click opens the main window, and it comes back with the taskbar.
        say("tray", shell.build_tray() ? "built" : "failed");
        HWND messages = FindWindowExW(HWND_MESSAGE, nullptr, shell::kMessageWindowClass, nullptr);
        ShowWindow(main, SW_HIDE);
        SendMessageW(messages, WM_APP + 2, 1, MAKELPARAM(WM_LBUTTONUP, 1));
        say("tray-click-opens-main", yes(IsWindowVisible(main)));
        SendMessageW(messages, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        say("taskbar-created", "survived");
        const auto visible = shell.main_window_visible();
        say("main-visible-asked", visible ? yes(*visible) : "none");
        shell.exit(0);
    });
    const int code = shell.run();
    std::fflush(stdout);
    core::end_process(code);
}

int check_instance(const std::vector<std::string>& args) {
    if (args.size() < 5) return 2;
    const std::string identifier = args[2];
    const std::string file = args[3];
    const int seconds = std::stoi(args[4]);
    auto claimed = shell::claim_single_instance(identifier, args, [file](std::vector<std::string> message) {
        std::string line;
        for (const auto& arg : message) line += (line.empty() ? "" : "|") + arg;
        std::ofstream(file, std::ios::app | std::ios::binary) << line << "\n";
    });
    if (!claimed) return say("instance", claimed.error()), 1;
    switch (*claimed) {
        case shell::InstanceRole::First:
            say("instance", "first");
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            break;
        case shell::InstanceRole::HandedOver:
            say("instance", "handed-over");
            break;
        case shell::InstanceRole::NoAnswer:
            say("instance", "no-answer");
            break;
        case shell::InstanceRole::TooLong:
            say("instance", "too-long");
            break;
    }
    std::fflush(stdout);
    core::end_process(0);
}

// The main window of a program without pages: hidden, events dropped; the end it is asked for is kept.
class HiddenMainWindow final : public core::MainWindow {
public:
    void emit_to_main(std::string_view, const core::OrderedJson&) override {}
    void show_main_window() override {}
    std::optional<bool> main_window_visible() override { return false; }
    void exit_program(int code) override {
        exit_code.store(code);
        asked_to_end.store(true);
    }
    std::atomic<bool> asked_to_end{false};
    std::atomic<int> exit_code{0};
};

int check_update(const std::vector<std::string>& args) {
    if (args.size() < 6) return 2;
    platform::install(platform::make_windows_platform());
    auto claimed = shell::claim_single_instance("app.tovik.windows", args, [](std::vector<std::string>) {});
    if (!claimed || *claimed != shell::InstanceRole::First) return say("instance", "not first"), 1;
    updater::set_updater_settings(updater::UpdaterSettings{{args[2]}, args[3], "passive"});
    core::set_http_ca_file_for_tests(args[4]);
    auto window = std::make_shared<HiddenMainWindow>();
    updater::check_and_download(window);
    // The check may have installed at a safe moment already; otherwise as when Install is pressed.
    if (!window->asked_to_end.load()) updater::install_and_relaunch(window, "Install pressed", false);
    if (!window->asked_to_end.load()) {
        say("updater", "not-installed");
        std::fflush(stdout);
        core::end_process(1);
    }
    say("updater", "installer-started");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[5])));
    core::end_process(window->exit_code.load());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(platform::windows_desktop::utf8_of(argv[i]));
    if (args.size() >= 2 && args[1] == "shell") return check_shell();
    if (args.size() >= 2 && args[1] == "instance") return check_instance(args);
    if (args.size() >= 2 && args[1] == "update") return check_update(args);
    if (args.size() == 3 && args[1] == "open") {
        const auto opened =
            reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", argv[2], nullptr, nullptr, SW_SHOWNORMAL));
        say("open", opened > 32 ? "started" : "failed " + std::to_string(opened));
        return opened > 32 ? 0 : 1;
    }
    std::fputs(
        "usage: shell_windows_check shell | open ADDRESS | instance ID FILE SECONDS | update FEED KEY CA SECONDS\n",
        stderr);
    return 2;
}
