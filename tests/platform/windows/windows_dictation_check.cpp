// The program's dictation road on the Win32 backends, run under Wine by wine_dictation_e2e.sh: the
// application composed and started as the program starts it (setup with every subsystem the program
// runs), with stand-ins where the page shell would be. The main window, the indicator's and the notice
// window's pages and the tray are not built for Windows; their stand-ins print one line per call:
//   emit WINDOW EVENT PAYLOAD      an event to a page ("main", "chip" or "notice")
//   window OPERATION LABEL [...]   an operation on the "chip" or "notice" window
//   main show | exit CODE          the main window brought to the front, the program's end asked for
//   create chip | notice | tray    the shell's windows and tray being made at setup
//   setup done | setup failed TEXT
// usage: windows_dictation_check SECONDS. Runs for SECONDS after setup, then ends with 0 (1 when setup
// failed). The data folder is TOVIK_DATA_DIR.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "surface/side_window.h"
#include "app/start.h"
#include "app/wiring.h"
#include "core/tasks.h"
#include "platform/platform.h"
#include "platform/windows/win32_util.h"

namespace {

using namespace tovik;

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard lock(g_out);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The page shell's windows: every event to a page, and every request of the main window, as a line.
class StandInWindows final : public app::Windows {
public:
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) override {
        say("emit " + std::string(window) + " " + std::string(event) + " " + payload.dump());
    }
    void show_main_window() override { say("main show"); }
    void show_tray_install(const std::optional<std::string>& text) override {
        say("tray install " + text.value_or("(hidden)"));
    }
    std::optional<bool> main_window_visible() override { return false; }
    void exit_program(int code) override {
        say("main exit " + std::to_string(code));
        core::end_process(code);
    }
};

// The "chip" and "notice" windows: one screen of 1280 by 720 with the pointer in its middle; every
// operation as a line.
class StandInSideWindows final : public surface::SideWindows {
public:
    bool exists(std::string_view) override { return true; }
    std::expected<std::pair<double, double>, std::string> cursor_position() override {
        return std::pair<double, double>{640, 360};
    }
    std::optional<surface::Monitor> monitor_at(double, double) override { return screen(); }
    std::optional<surface::Monitor> primary_monitor() override { return screen(); }
    void move(std::string_view label, std::int32_t x, std::int32_t y) override {
        say("window move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void resize(std::string_view label, std::uint32_t width, std::uint32_t height) override {
        say("window resize " + std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
    }
    void show(std::string_view label) override { say("window show " + std::string(label)); }
    void hide(std::string_view label) override { say("window hide " + std::string(label)); }
    void set_ignore_mouse(std::string_view label, bool ignore) override {
        say("window ignore-mouse " + std::string(label) + (ignore ? " yes" : " no"));
    }

private:
    static surface::Monitor screen() {
        surface::Monitor m;
        m.name = "stand-in";
        m.width = m.work_width = 1280;
        m.height = m.work_height = 720;
        return m;
    }
};

// An unhandled exception prints one line to standard error, "CRASH code=C address=A stack=R...": the
// faulting address and the stack's words that point into this program, as offsets into its image (for
// addr2line after adding the image base). Wine's own debugger takes too long over this program's debug
// data to say anything before the test ends.
LONG WINAPI print_crash(EXCEPTION_POINTERS* e) {
    const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    const auto offset = [base](std::uintptr_t a) { return static_cast<unsigned long long>(a - base); };
    char text[64];
    std::string line = "CRASH code=";
    std::snprintf(text, sizeof text, "%lx address=%llx stack=", e->ExceptionRecord->ExceptionCode,
                  static_cast<unsigned long long>(e->ContextRecord->Rip));
    line += text;
    const auto* stack = reinterpret_cast<const std::uintptr_t*>(e->ContextRecord->Rsp);
    const auto* stack_end = static_cast<const std::uintptr_t*>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase);
    for (int i = 0; i < 512 && stack + i < stack_end; ++i) {
        const std::uintptr_t word = stack[i];
        if (word <= base || word >= base + 0x20000000) continue;
        std::snprintf(text, sizeof text, " %llx", offset(word));
        line += text;
    }
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
    if (argc != 2) {
        say("usage: windows_dictation_check SECONDS");
        return 2;
    }
    SetUnhandledExceptionFilter(print_crash);
    const int seconds = std::stoi(platform::windows_desktop::utf8_of(wargv[1]));

    platform::install(platform::make_windows_platform());
    if (const auto& focus = platform::current().focus) focus->watch();

    auto app = std::make_shared<app::App>();
    app->install_windows(std::make_shared<StandInWindows>());
    auto side = std::make_shared<StandInSideWindows>();
    const app::SetupShell shell{
        [] {
            say("create chip");
            return std::expected<void, std::string>{};
        },
        [app, side] {
            say("create notice");
            app::install_chip_and_notices(app, side);
            return std::expected<void, std::string>{};
        },
        [] {
            say("create tray");
            return std::expected<void, std::string>{};
        },
        // The stand-in windows have no pages to hold back.
        [](bool) {},
    };
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(platform::windows_desktop::utf8_of(wargv[i]));
    if (auto ready = app::setup_app(app, args, shell, app::running_subsystems()); !ready) {
        say("setup failed " + ready.error());
        core::end_process(1);
    }
    say("setup done");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The program's threads still run: end without tearing statics down under them.
    core::end_process(0);
}
