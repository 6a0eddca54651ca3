// End-to-end check of text output on a real X11 desktop with AT-SPI: starts the text target program
// (argv[1]), reads the application in front, inspects the focus (once, from the followed focus
// events), pastes through the clipboard and XTest, checks the old clipboard text comes back only after
// the target read the pasted text, that the middle-click selection (PRIMARY) is left alone, and that a
// button reads as not editable.
// Exit code 0 when every check passed; each failed check is printed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/focus_atspi.h"
#include "platform/platform.h"
#include "output/focus_inspection.h"
#include "output/text_output.h"

using namespace tovik;
using Clock = std::chrono::steady_clock;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

// The target's standard output, read line by line.
class Target {
public:
    explicit Target(const char* program) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execl(program, program, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Target() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // Waits for a line equal to `want`, at most `limit`; lines before it are dropped.
    bool wait_line(const std::string& want, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (true) {
            auto nl = buffer_.find('\n');
            while (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                std::printf("  target: %s\n", line.c_str());
                if (line == want) return true;
                nl = buffer_.find('\n');
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || out_ < 0) return false;
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[512];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Asks `probe` every 50 ms until it says yes, at most `limit`.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& probe) {
    auto deadline = Clock::now() + limit;
    while (true) {
        if (probe()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Another program's hold on PRIMARY, the user's middle-click selection.
class PrimaryOwner {
public:
    PrimaryOwner() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
        XSync(display_, False);
    }
    ~PrimaryOwner() {
        if (display_) XCloseDisplay(display_);
    }
    bool owns() const { return display_ && XGetSelectionOwner(display_, XA_PRIMARY) == window_; }

private:
    Display* display_ = nullptr;
    Window window_ = None;
};

// A reader of its own started now, in a process of its own (as tovik's focus helper is), with a 1 ms
// bound: no time to ask the applications at the read, so it answers only from what it follows. Exits
// 0 when it reads the focused control of process `pid` as a text field.
int late_reader(int pid) {
    platform::linux_desktop::AtspiFocusReader reader(std::chrono::milliseconds(1));
    if (!reader.wait_following(std::chrono::seconds(20))) return 2;
    auto control = reader.focused_control(pid);
    return control && control->kind == platform::ControlKind::Edit ? 0 : 1;
}

// Runs late_reader in this program started again; its exit code, or -1.
int run_late_reader(pid_t pid) {
    pid_t child = ::fork();
    if (child == 0) {
        const std::string arg = std::to_string(pid);
        ::execl("/proc/self/exe", "output_driver", "--late-reader", arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--late-reader") return late_reader(std::atoi(argv[2]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: output_driver <text_target program>\n");
        return 2;
    }
    platform::install(platform::make_linux_platform());
    platform::current().focus->watch();
    Target target(argv[1]);
    check(target.wait_line("ready", std::chrono::seconds(20)), "the target window has the focus");

    output::ForegroundApp app;
    bool found = eventually(std::chrono::seconds(5), [&] {
        app = output::foreground_app();
        return app.title == "Tovik text target";
    });
    check(found, "foreground_app title is the target's (got \"" + app.title + "\")");
    check(app.exe == "text_target", "foreground_app exe is text_target (got \"" + app.exe + "\")");
    check(app.name == output::app_display_name("text_target"), "foreground_app name (got \"" + app.name + "\")");
    check(output::can_paste_into_foreground(), "a window of the same user takes a paste");

    output::Focus focus = output::inspect_focus();
    check(focus.editability == output::FocusEditability::Editable,
          "the text field is Editable (got " + std::string(output::editability_name(focus.editability)) + ", " +
              focus.reason + ")");
    check(focus.reason == "edit box", "the reason is \"edit box\" (got \"" + focus.reason + "\")");
    check(focus.caret.has_value(), "the text field has a caret point");
    if (focus.caret) std::printf("  caret: x=%d y=%d height=%d\n", focus.caret->x, focus.caret->y, focus.caret->height);
    // The field had the focus before this reader started: no event tells it, yet it knows it.
    for (int i = 0; i < 5; ++i) {
        const int late = run_late_reader(target.pid());
        check(late == 0,
              "a reader started after the field got the focus reads it at once (exit " + std::to_string(late) + ")");
    }

    PrimaryOwner primary;
    check(primary.owns(), "another program holds PRIMARY");
    check(output::paste_text("Hello world", true), "paste_text reports success");
    check(target.wait_line("text: Hello world", std::chrono::seconds(5)), "the text field received the text");
    check(primary.owns(), "the paste left PRIMARY alone");

    auto& clipboard = *platform::current().clipboard;
    bool restored = eventually(std::chrono::seconds(5), [&] {
        auto text = clipboard.read_text();
        return text && *text && **text == "old clipboard";
    });
    check(restored, "the old clipboard text is back after the restore delay");
    // Another program reads the restored text: paste it into the field once more.
    const std::array<platform::KeyEvent, 4> ctrl_v{{{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}}};
    check(platform::current().input->send_keys(ctrl_v).has_value(), "Ctrl+V sent");
    check(target.wait_line("text: Hello worldold clipboard", std::chrono::seconds(5)),
          "the target reads the restored clipboard text");

    check(output::copy_to_clipboard("copied only"), "copy_to_clipboard reports success");
    check(!clipboard.wait_until_read(std::chrono::milliseconds(200)), "nothing has read the copied text yet");
    check(platform::current().input->send_keys(ctrl_v).has_value(), "Ctrl+V sent");
    check(clipboard.wait_until_read(std::chrono::seconds(5)), "the target's read of the copied text is seen");
    check(target.wait_line("text: Hello worldold clipboardcopied only", std::chrono::seconds(5)),
          "the target reads the copied text");

    // Tab moves the focus to the button.
    const std::array<platform::KeyEvent, 2> tab{{{0x09, false}, {0x09, true}}};
    output::send_key_events(tab);
    eventually(std::chrono::seconds(10), [&] {
        focus = output::inspect_focus();
        return focus.editability == output::FocusEditability::NotEditable;
    });
    check(focus.editability == output::FocusEditability::NotEditable,
          "the button is NotEditable (got " + std::string(output::editability_name(focus.editability)) + ", " +
              focus.reason + ")");
    check(!focus.caret.has_value(), "the button has no caret point");

    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
