// The shell's parts that are the same on every system and use only the shell's interface: the
// application's windows on a shell and the shell's part of the setup step. Inline, as they call the
// system's half of the shell, which is linked above the portable one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/wiring.h"
#include "app/start.h"
#include "platform/platform.h"
#include "shell/shell.h"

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
            // notice is sent again until its page answers), then the focus helper.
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

}  // namespace tovik::shell
