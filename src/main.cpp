// Tovik's entry: the command line, the single instance, the application context, then the shell.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "platform/desktop.h"
#include "platform/platform.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/shell_gtk.h"
#include "shell/shell_parts.h"
#include "shell/single_instance_linux.h"
#include "updater/install.h"

namespace {

using namespace tovik;

constexpr std::string_view kFocusHelperOption = "--focus-helper";

std::vector<std::string> collect_args(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

// The local model's threads (OpenMP) wait for each other at every step; spinning while they wait
// starves a busy machine, the model's own threads first. The OpenMP runtime reads its wait policy once,
// as it is loaded: so a start whose environment chooses none (neither OMP_WAIT_POLICY nor
// GOMP_SPINCOUNT) chooses OMP_WAIT_POLICY=PASSIVE before any library's initialiser runs (from the
// program's pre-initialisers), and again in main, so that every process this one starts inherits it.
void choose_passive_model_threads(int, char**, char**) {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
}

// WebKit's own watch on the machine's memory (a thread of this process that reads /proc/meminfo and the
// control group's files a byte at a time, every 1 to 5 s) is a large share of what an idle Tovik costs. The web
// and network processes measure themselves against the limit the shell gives them (web_context_gtk),
// so the watch stays off unless the environment already says otherwise. Set before any thread of
// WebKit's exists.
void skip_webkit_memory_watch() {
    if (std::getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR")) return;
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
}

// The focus helper forked by the pre-initialiser: its id and this end of its socket in the program;
// in the helper itself, woken, `focus_helper_woken`.
int focus_helper_pid = -1;
int focus_helper_fd = -1;
bool focus_helper_woken = false;

// An ordinary start (no argument, or "--background" at login) forks its focus helper before any
// library's initialiser runs: the helper shares the libraries' loaded and relocated pages with this
// process instead of loading them again, and sleeps until the program first needs it. Other starts
// (talk commands, links, trials) start theirs from the program file, when they need one.
void fork_focus_helper_early(int argc, char** argv) {
    const bool ordinary = argc == 1 || (argc == 2 && argv[1] && std::strcmp(argv[1], "--background") == 0);
    if (!ordinary) return;
    int fd = -1;
    const int pid = platform::fork_linux_focus_helper(&fd);
    if (pid == 0) {
        focus_helper_woken = true;
        return;
    }
    focus_helper_pid = pid;
    focus_helper_fd = fd;
}

void preinit(int argc, char** argv, char** envp) {
    choose_passive_model_threads(argc, argv, envp);
    fork_focus_helper_early(argc, argv);
}

gboolean on_quit_signal(gpointer data) {
    static_cast<app::App*>(data)->main_window()->exit_program(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Runs before the shared libraries' initialisers (the OpenMP runtime's among them): the model threads'
// wait policy, then the focus helper's fork.
__attribute__((section(".preinit_array"), used)) void (*const tovik_preinit)(int, char**, char**) = preinit;

int main(int argc, char** argv) {
    choose_passive_model_threads(argc, argv, nullptr);
    skip_webkit_memory_watch();
    // The focus helper forked at the start, woken by the program's first focus question.
    if (focus_helper_woken) core::end_process(platform::run_linux_focus_helper());
    const std::vector<std::string> args = collect_args(argc, argv);

    // "--help" and "--version" are answered first, on the console: no display, data folder or running
    // Tovik is involved.
    if (const auto answer = app::console_answer(std::vector<std::string>(args.begin() + 1, args.end()))) {
        std::fputs(answer->c_str(), stdout);
        std::fflush(stdout);
        core::end_process(0);
    }

    // The focus helper: this program started again by itself, answering focus questions on its
    // standard input (a process of its own, away from GTK's accessibility bridge).
    if (args.size() == 2 && args[1] == kFocusHelperOption) core::end_process(platform::run_linux_focus_helper());
    // A talk command (a compositor's key binding runs it on the talk key's press and release) goes to the
    // running program and never starts one.
    if (dictation::asks_for_talk(args)) return shell::hand_talk_command(args);
    // The helper runs the very file this process runs, even after an update replaced it on disk.
    platform::install(platform::make_linux_gui_platform({"/proc/self/exe", std::string(kFocusHelperOption)},
                                                        focus_helper_pid, focus_helper_fd));
    // The console trials run before anything touches a window or the display.
    // A trial ends the process itself, like the program below: the threads it used are never torn down.
    if (const auto code = app::run_trial(std::vector<std::string>(args.begin() + 1, args.end()))) {
        core::end_process(*code);
    }

    auto app = std::make_shared<app::App>();

    const auto shell_ready = shell::claim_instance_or_end(
        app, args, [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    // The focus helper takes seconds to load on a busy machine: it starts now, beside our own start,
    // so that it follows the focus by the time the talk key can be pressed.
    if (const auto& focus = platform::current().focus) focus->watch();

    // The application context (configuration, permission table, package identity) is built on a thread
    // of its own with an 8 MiB stack, so that building it never depends on how much stack the launcher
    // gave the main thread. It fails only on a fault of the build itself (a version text that does not
    // parse), never on something of this computer: such a start ends with 101, which tells it apart from
    // the ordinary refusals that end with 1 (another program on the data folder, no display).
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

    // The indicator and the notice must place themselves and never take the focus: where a Wayland desktop
    // lets no window do so, every window of ours opens on XWayland.
    if (platform::windows_through_xwayland(platform::current_desktop_routes(), std::getenv("DISPLAY")))
        gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("error while running Tovik: cannot open the display\n", stderr);
        core::end_process(1);
    }
    // The shell lives until the process ends; it is never destroyed, so threads that still hold the
    // application handle at exit never reach a freed shell.
    auto* shell_ptr = new shell::Shell(context, app);
    shell::Shell& shell = *shell_ptr;
    shell.install_app_windows();
    shell.set_exit_handler([app] { app::on_exit_event(app); });

    // A start at login stays hidden: the main window's page waits for its first showing.
    const bool at_login = app::started_at_login(args);
    for (const auto& window : context.config.windows) {
        auto options = shell::main_window_spec(window);
        options.page_when_shown = at_login && options.label == "main";
        if (auto made = shell.create_window(options); !made) {
            std::fprintf(stderr, "error while running Tovik: %s\n", made.error().c_str());
            core::end_process(1);
        }
    }
    shell_ready->store(shell_ptr);

    g_unix_signal_add(SIGTERM, on_quit_signal, app.get());
    g_unix_signal_add(SIGINT, on_quit_signal, app.get());

    shell.post([app, args, shell_ptr] {
        const app::SetupShell hooks = shell::setup_hooks(shell_ptr, app);
        if (auto ready = app::setup_app(app, args, hooks, app::running_subsystems()); !ready) {
            std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
            core::end_process(1);
        }
    });

    const int code = shell.run();
    // The dictation, device and worker threads run for the life of the process and hold the platform
    // facilities they use: end here, after the exit event has run, without tearing globals down under
    // them. Every store was written whole when it changed.
    std::fflush(nullptr);
    // An update the package manager installed in this run: the installed program takes over.
    updater::start_installed_version();
    core::end_process(code);
}
