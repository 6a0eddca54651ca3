// Tovik's entry on Windows: the console trials ("--transcribe", "--qwen"), then the program: the single
// instance, the application context and the page shell on WebView2 (src/shell/windows). tovik.exe is a
// GUI program (its manifest, version information and icon are its resources); what it prints goes to the
// handles it was given, else to the console of the program that started it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/console_options.h"
#include "app/second_instance.h"
#include "app/start.h"
#include "app/trials.h"
#include "app/wiring.h"
#include "core/files.h"
#include "core/log.h"
#include "core/tasks.h"
#include "dictation/talk_command.h"
#include "platform/platform.h"
#include "platform/windows/win32_util.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/shell.h"
#include "shell/shell_parts.h"
#include "shell/single_instance.h"
#include "shell/windows/web_view.h"

namespace {

using namespace tovik;

// The command line's arguments as UTF-8, the program's path first.
std::vector<std::string> utf8_args() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 0; i < count; ++i) args.push_back(platform::windows_desktop::utf8_of(wide[i]));
    LocalFree(wide);
    return args;
}

// Whether the standard handle is one a program can write to (a file, a pipe, a console).
bool usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// A GUI program gets no console: standard output and error that its starter didn't redirect go to the
// console of the program that started it (a command prompt), when there is one. True when standard
// error reaches someone.
bool attach_parent_console() {
    const bool out = usable(STD_OUTPUT_HANDLE);
    const bool err = usable(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return err;
    if (!out) (void)std::freopen("CONOUT$", "w", stdout);
    if (!err) (void)std::freopen("CONOUT$", "w", stderr);
    return true;
}

// Tells the user something that ends this start: on standard error when it reaches someone, else in a
// message box.
void tell_user(const std::string& text, bool console) {
    if (console) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    MessageBoxW(nullptr, platform::windows_desktop::wide_of(text).c_str(), L"Tovik", MB_OK | MB_ICONERROR);
}

}  // namespace

int main() {
    const bool console = attach_parent_console();
    const std::vector<std::string> args = utf8_args();
    const std::vector<std::string> options(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (const auto answer = app::console_answer(options)) {
        std::fputs(answer->c_str(), stdout);
        core::end_process(0);
    }
    if (dictation::asks_for_talk(args)) core::end_process(shell::hand_talk_command(args));
    platform::install(platform::make_windows_platform());
    // A trial ends the process itself: the threads it used are never torn down.
    if (const auto code = app::run_trial(options)) core::end_process(*code);

    auto app = std::make_shared<app::App>();
    // A second start (a tovik: link the system opened among them) hands its arguments over and ends here.
    const auto shell_ready =
        shell::claim_instance_or_end(app, args, [console](const std::string& text) { tell_user(text, console); });

    std::optional<std::expected<shell::AppContext, std::string>> built;
    if (!app::run_on_big_stack(app::kContextStackBytes,
                               [&] { built = shell::build_app_context(shell::AssetTable::embedded()); })) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        core::end_process(101);
    }
    if (!built || !*built) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                     built ? built->error().c_str() : "no context");
        core::end_process(101);
    }
    const shell::AppContext context = std::move(**built);

    // The pages need the system's web view: without it the user learns what is missing and where to
    // get it, and the start ends.
    if (auto runtime = shell::webview2_runtime_version(); !runtime) {
        core::log_line("startup: no web view (" + core::log_safe(runtime.error()) + ")");
        tell_user(shell::missing_runtime_text(runtime.error()), console);
        core::end_process(1);
    } else {
        core::log_line("startup: WebView2 runtime " + core::log_safe(*runtime));
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        tell_user("error while running Tovik: COM can't start on the main thread", console);
        core::end_process(1);
    }

    // The shell lives until the process ends.
    auto* shell_ptr = new shell::Shell(context, app);
    shell::Shell& shell = *shell_ptr;
    shell.install_app_windows();
    shell.set_exit_handler([app] { app::on_exit_event(app); });
    for (const auto& window : context.config.windows) {
        if (auto made = shell.create_window(shell::main_window_spec(window)); !made) {
            tell_user("error while running Tovik: " + made.error(), console);
            core::end_process(1);
        }
    }
    shell_ready->store(shell_ptr);

    shell.post([app, args, shell_ptr, console] {
        const app::SetupShell hooks = shell::setup_hooks(shell_ptr, app);
        if (auto ready = app::setup_app(app, args, hooks, app::running_subsystems()); !ready) {
            tell_user("Failed to setup app: " + ready.error(), console);
            core::end_process(1);
        }
    });

    const int code = shell.run();
    std::fflush(nullptr);
    core::end_process(code);
}
