// The shell's parts that are the same on every system and use only the shell's interface: the
// application's windows on a shell and the shell's part of the setup step. Inline, as they call the
// system's half of the shell, which is linked above the portable one.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/wiring.h"
#include "app/second_instance.h"
#include "app/start.h"
#include "core/files.h"
#include "core/log.h"
#include "core/tasks.h"
#include "dictation/talk_command.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace tovik::shell {

namespace parts {

// The application's windows on this shell.
class ShellWindows : public app::Windows {
public:
    explicit ShellWindows(Shell* shell) : shell_(shell) {}
    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) override {
        shell_->emit(window, event, payload);
    }
    void show_main_window() override { shell_->show_main_window(); }
    void show_tray_install(const std::optional<std::string>& text) override { shell_->show_tray_install(text); }
    std::optional<bool> main_window_visible() override { return shell_->main_window_visible(); }
    void exit_program(int code) override { shell_->exit(code); }

private:
    Shell* shell_;
};

}  // namespace parts

// The application's windows (app::Windows) on this shell.
inline std::shared_ptr<app::Windows> app_windows_of(Shell* shell) {
    return std::make_shared<parts::ShellWindows>(shell);
}

// The shell's part of the setup step (app::setup_app): the indicator's and the notice's windows with
// their pages held back, the tray, and after the main window's first paint (at once for a start that
// stays hidden) those pages and the focus watch.
inline app::SetupShell setup_hooks(Shell* shell, const app::AppHandle& app) {
    return app::SetupShell{
        [shell] {
            auto options = side_window_spec("chip", "chip.html", "Tovik indicator", 320, 44);
            options.page_later = true;
            auto made = shell->create_window(options);
            if (made) shell->side_windows()->set_ignore_mouse("chip", true);
            return made;
        },
        [shell, app] {
            auto options = side_window_spec("notice", "notice.html", "Tovik notice", 400, 200);
            options.page_later = true;
            auto made = shell->create_window(options);
            if (!made) return made;
            shell->side_windows()->set_ignore_mouse("notice", true);
            app::install_chip_and_notices(app, shell->side_windows());
            return made;
        },
        [shell] { return shell->build_tray(); },
        [shell](bool main_shown) {
            // What the main window's first paint doesn't need: the indicator's and the notice's pages (a
            // notice is sent again until its page answers), then the focus helper (started at the
            // program's start already where one is used).
            auto start_rest = [shell] {
                shell->load_held_pages();
                // Focus and caret are followed from here on, so the read at the talk key's press is
                // immediate.
                if (const auto& focus = platform::current().focus) focus->watch();
            };
            if (!main_shown) return start_rest();
            shell->after_main_painted(std::move(start_rest));
        },
    };
}

// Single instance first, then the data folder. A second start hands its arguments over and ends here
// (0); a start that can't be the one program on the data folder ends with 1. Messages of later starts
// reach the application on the main loop once the shell set in the answer runs; the talk key's
// transitions go straight to the key hook, on the peer's thread. `tell` shows the user one line.
// From here on threads of this process may run (the instance listener first): every end goes through
// core::end_process, so no static is torn down under them.
inline std::shared_ptr<std::atomic<Shell*>> claim_instance_or_end(const app::AppHandle& app,
                                                                  const std::vector<std::string>& args,
                                                                  const std::function<void(const std::string&)>& tell) {
    // Set once the shell runs; second starts that come earlier reach nobody.
    auto shell_ready = std::make_shared<std::atomic<Shell*>>(nullptr);
    auto claimed = claim_single_instance(
        AppConfiguration{}.identifier, args, [app, shell_ready](std::vector<std::string> message) {
            if (auto talk = dictation::talk_command_of(message)) return dictation::take_talk_command(*talk);
            if (dictation::asks_for_talk(message)) return;
            Shell* shell = shell_ready->load();
            if (!shell) return;
            shell->post([app, message = std::move(message)] { app::on_second_instance(app, message); });
        });
    if (!claimed) {
        core::log_line("startup: single instance unavailable (" + core::log_safe(claimed.error()) + ")");
        tell("Tovik: the single-instance check can't be made (" + claimed.error() + ")");
    } else if (*claimed == InstanceRole::HandedOver) {
        core::end_process(0);
    } else if (*claimed == InstanceRole::TooLong) {
        core::log_line("startup: this start's arguments are too long to hand to the running Tovik; this start ends");
        tell("Tovik is already running, and this start's arguments are too long to hand over; this start ends.");
        core::end_process(1);
    } else if (*claimed == InstanceRole::NoAnswer) {
        core::log_line("startup: the running Tovik didn't answer; this start ends");
        tell("Tovik is already running but didn't answer; this start ends.");
        core::end_process(1);
    }
    // Whatever became of the claim, one data folder never has two programs running on it: without the
    // lock nothing keeps a second program off this folder, so the start ends.
    const auto data_folder = core::data_dir();
    if (auto held = claim_data_folder(data_folder); !held) {
        core::log_line("startup: couldn't lock the data folder (" + core::log_safe(held.error()) + ")");
        tell("Tovik can't lock its data folder (" + held.error() + "); this start ends.");
        core::end_process(1);
    } else if (!*held) {
        core::log_line("startup: another Tovik runs on this data folder; this start ends");
        tell("Tovik is already running with the data folder " + data_folder.string() + "; this start ends.");
        core::end_process(1);
    } else {
        core::tidy_data_folder(data_folder);  // only the holder may remove a killed write's leftovers
    }
    return shell_ready;
}

// `tovik --talk down|up|cancel|hands-free`: 0 once the running program took it, 1 when none runs or it didn't
// answer, 2 for a malformed command.
inline int hand_talk_command(const std::vector<std::string>& args) {
    if (!dictation::talk_command_of(args)) {
        std::fputs("usage: tovik --talk down|up|cancel|hands-free\n", stderr);
        return 2;
    }
    auto handed = hand_to_running_instance(AppConfiguration{}.identifier, args);
    if (!handed) {
        std::fprintf(stderr, "Tovik: %s\n", handed.error().c_str());
        return 1;
    }
    if (!*handed) {
        std::fputs("Tovik isn't running.\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace tovik::shell
