// Desktop probe of the indicator and the notice window: the real shell, pages and window services
// show the chip next to a caret and a notice at the top, over whatever window has the focus. Prints
// "shown" once both were first sent (they are sent again every 2 s, for pages that were still loading),
// then keeps them up for the given seconds and exits 0. The caller checks the focus and takes the
// screenshot.
// usage (under a display): tovik_side_windows_probe CARET_X CARET_Y SECONDS
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/wiring.h"
#include "platform/fake/fakes.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/shell_gtk.h"

namespace {

using namespace tovik;

struct Probe {
    app::AppHandle app;
    output::CaretPoint caret;
    int seconds = 5;
};

gboolean show_both(gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    probe->app->chip()->place_chip(probe->caret, surface::ChipState::Listening, std::nullopt);
    probe->app->emit("chip", "chip-level", core::Json(0.05));
    app::NoticeRequest request;
    request.title = "Tovik can't hear you";
    request.detail = "Microphone access is off, so your next zib won't work.";
    request.icon = "mic-off";
    request.waits = true;
    request.placement = app::NoticePlacement::Top;
    request.kind = app::NoticeKind::Asks;
    request.buttons.push_back({"Open Settings", {}, std::nullopt, "↵", nullptr});
    request.buttons.push_back({"Not now", {}, std::nullopt, "esc", nullptr});
    probe->app->show_notice(std::move(request), std::nullopt);
    // A page that was still loading missed the events: on a loaded machine they come again.
    return G_SOURCE_CONTINUE;
}

gboolean say_shown(gpointer) {
    std::puts("shown");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tovik_side_windows_probe CARET_X CARET_Y SECONDS\n", stderr);
        return 2;
    }
    platform::fake::FakePlatform fakes;
    fakes.install();
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("no display\n", stderr);
        return 1;
    }
    auto context = shell::build_app_context(shell::AssetTable::embedded());
    if (!context) {
        std::fprintf(stderr, "context: %s\n", context.error().c_str());
        return 1;
    }
    auto app = std::make_shared<app::App>();
    auto* shell = new shell::Shell(*context, app);
    shell->install_app_windows();
    for (const auto& [label, page, title, w, h] : {std::tuple{"chip", "chip.html", "Tovik indicator", 320, 44},
                                                   std::tuple{"notice", "notice.html", "Tovik notice", 400, 200}}) {
        if (auto made = shell->create_window(shell::side_window_spec(label, page, title, w, h)); !made) {
            std::fprintf(stderr, "window: %s\n", made.error().c_str());
            return 1;
        }
        shell->side_windows()->set_ignore_mouse(label, true);
    }
    app::install_chip_and_notices(app, shell->side_windows());

    static Probe probe{app, {std::atoi(argv[1]), std::atoi(argv[2]), 20}, std::atoi(argv[3])};
    // The pages load and subscribe first; both are shown again every 2 s.
    g_timeout_add(2000, show_both, &probe);
    g_timeout_add(3500, say_shown, nullptr);
    g_timeout_add(3500 + probe.seconds * 1000, quit, nullptr);
    gtk_main();
    return 0;
}
