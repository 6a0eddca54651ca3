// The GTK shell's main loop: the queue other threads post to, events to the windows' pages, the exit, and
// the application's windows (app::Windows) on this shell.
#include <utility>

#include "shell/shell_parts.h"
#include "shell/shell_state_gtk.h"

namespace tovik::shell {

namespace {

gboolean drain_queue(gpointer data) {
    static_cast<Shell::State*>(data)->queue.drain();
    // The source runs once; the next post to an emptied queue adds a new one through the waker.
    return G_SOURCE_REMOVE;
}

}  // namespace

Shell::Shell(const AppContext& context, app::AppHandle app) : state_(std::make_unique<State>()) {
    state_->context = context;
    state_->app = std::move(app);
    State* state = state_.get();
    // g_idle_add_full may be called from any thread, so the waker can run on the posting one. The
    // default priority puts the drain ahead of GTK's redraws, which an ordinary idle source would
    // wait behind.
    state_->queue.set_waker([state] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, state, nullptr); });

    state_->web_context = new_web_context();
    register_asset_scheme(*state);

    if (GdkPixbuf* icon = load_app_icon()) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

Shell::~Shell() = default;

void Shell::emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) {
    emit_to_window(*state_, window, event, payload);
}

void Shell::post(std::function<void()> job) { state_->queue.post(std::move(job)); }

int Shell::run() {
    gtk_main();
    return state_->exit_code;
}

void Shell::exit(int code) {
    // The first call wins: a later one returns here and its code is dropped.
    if (state_->exiting.exchange(true)) return;
    State* state = state_.get();
    // Posted because gtk_main_quit belongs on the main thread. Jobs queued earlier run first, and
    // exit_code is set before run() reads it.
    state->queue.post([state, code] {
        state->exit_code = code;
        if (state->on_exit) state->on_exit();
        gtk_main_quit();
    });
}

void Shell::set_exit_handler(std::function<void()> on_exit) { state_->on_exit = std::move(on_exit); }

void Shell::install_app_windows() { state_->app->install_windows(app_windows_of(this)); }

}  // namespace tovik::shell
