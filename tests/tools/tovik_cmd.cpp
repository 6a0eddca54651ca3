// tovik-cmd: runs one page command through the real command layer, on the Linux platform.
//
//   tovik-cmd --data DIR NAME [JSON_ARGS]
//
// Uses DIR as the data folder (TOVIK_DATA_DIR). JSON_ARGS is the arguments object (default {}).
// On success prints the compact JSON result and a line feed on standard output and exits 0; on a
// rejection prints the rejection text on standard error and exits 1 (an unknown command too, with the
// shell's not-found text); exits 2 on a usage error or unreadable JSON_ARGS.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/sync_schedule.h"
#include "app/app.h"
#include "app/wiring.h"
#include "app/commands.h"
#include "core/json.h"
#include "core/tasks.h"
#include "platform/platform.h"
#include "support/side_windows_fake.h"

namespace {

int usage() {
    std::fputs("usage: tovik-cmd --data DIR NAME [JSON_ARGS]\n", stderr);
    return 2;
}

void print_line(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// This tool has no windows: page events are dropped, and so are the main window and the exit.
class NoWindows : public tovik::app::Windows {
public:
    void emit(std::string_view, std::string_view, const tovik::core::OrderedJson&) override {}
    void show_main_window() override {}
    void show_tray_install(const std::optional<std::string>&) override {}
    std::optional<bool> main_window_visible() override { return std::nullopt; }
    void exit_program(int) override {}
};

// Ends the process the way the program does: a sync the command asked for is cancelled (or waited for
// while it runs), then the process ends without tearing statics down under the threads a command may
// have left (the worker pool, one-shot tasks).
[[noreturn]] int finish(int code) {
    tovik::account::end_scheduled_syncs();
    tovik::core::end_process(code);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tovik;
    if (argc < 4 || argc > 5 || std::string_view(argv[1]) != "--data" || argv[2][0] == '\0') return usage();
    std::string name = argv[3];

    core::Json args = core::Json::object();
    if (argc == 5) {
        auto parsed = core::json_from_slice(argv[4]);
        if (!parsed) {
            std::fprintf(stderr, "tovik-cmd: JSON_ARGS is not JSON: %s\n", parsed.error().c_str());
            return 2;
        }
        args = std::move(*parsed);
    }

    ::setenv("TOVIK_DATA_DIR", argv[2], 1);
    platform::install(platform::make_linux_platform());
    auto app = std::make_shared<app::App>();
    app->install_windows(std::make_shared<NoWindows>());
    auto screen = std::make_shared<test::NoScreenSideWindows>();
    const auto later = [](std::chrono::milliseconds, std::function<void()>) {};
    app::install_side_surface(app, screen, later);

    // The reply may come from a worker thread; wait for it here.
    auto promise = std::make_shared<std::promise<app::InvokeReply>>();
    auto answer = promise->get_future();
    app::InvokeCall call{name, std::move(args), "main",
                         [promise](app::InvokeReply reply) { promise->set_value(std::move(reply)); }};
    if (!app::handle_invoke(app, std::move(call))) {
        print_line(stderr, app::command_not_found(name));
        return 1;
    }
    app::InvokeReply reply = answer.get();
    if (reply.ok) {
        print_line(stdout, reply.json);
    } else {
        // A rejection is a JSON value, in practice a string: print the string itself.
        auto value = core::json_from_slice(reply.json);
        print_line(stderr, value && value->is_string() ? value->get<std::string>() : reply.json);
    }
    return finish(reply.ok ? 0 : 1);
}
