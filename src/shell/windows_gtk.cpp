// The shell's windows: their options, creation (a GtkWindow holding one bridged web view), showing,
// closing and the main window's focus.
#include <gtk-layer-shell.h>

#include <utility>

#include "app/main_window_focus.h"
#include "shell/shell_state_gtk.h"
#include "shell/window_shape_gtk.h"

namespace tovik::shell {

namespace {

using State = Shell::State;
using View = Shell::State::View;

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!view->close_hides) return FALSE;
    gtk_widget_hide(window);
    return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    // The main window gained the focus: the application hears it as an event of its own.
    auto* view = static_cast<View*>(data);
    if (view->state->app) view->state->app->app_events->emit(app::kMainWindowFocusEvent, nullptr);
    return FALSE;
}

void show_main(State& state) {
    View* main = state.view("main");
    if (!main) return;
    // A page held until the window is first shown loads now; its first paint follows the showing.
    if (!main->page_when_shown.empty())
        webkit_web_view_load_uri(main->web, std::exchange(main->page_when_shown, {}).c_str());
    GtkWindow* window = GTK_WINDOW(main->window);
    gtk_window_deiconify(window);
    gtk_widget_show(main->window);
    gtk_window_present(window);
}

}  // namespace

std::expected<void, std::string> Shell::create_window(const WindowSpec& options) {
    if (state_->views.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
    auto view = std::make_unique<View>();
    view->state = state_.get();
    view->label = options.label;
    view->close_hides = options.close_hides;

    WebKitUserContentManager* content = new_bridge_content(*view);
    if (!content) return std::unexpected("couldn't register the page bridge of " + options.label);
    WebKitSettings* settings = webkit_settings_new();
    // The see-through windows' small pages draw in software: accelerated frames of a window sized
    // while hidden can stop reaching the screen, and a shaped window needs no compositing.
    if (options.transparent)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Every window after the main one is its related view: one web process draws every page, each
    // page with its own bridge (content manager), origin check and content security policy.
    View* main = options.label == "main" ? nullptr : state_->view("main");
    if (main) {
        view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->web, "settings", settings,
                                                 "user-content-manager", content, nullptr));
    } else {
        view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->web_context, "settings",
                                                 settings, "user-content-manager", content, nullptr));
    }
    g_object_unref(settings);
    g_object_unref(content);
    keep_navigation_on_our_origin(*view);
    clear_listeners_on_new_page(*view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    if (options.min_width > 0 || options.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options.min_width;
        hints.min_height = options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
    if (options.skip_taskbar) gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    if (options.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    if (!options.focusable) {
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_widget_set_can_focus(GTK_WIDGET(view->web), FALSE);
    }
    // On a Wayland compositor with layer-shell a window can't place itself: the side windows become
    // overlay layers that never take the keyboard, placed by their margins from the top-left corner.
    if (!options.focusable && gtk_layer_is_supported()) {
        gtk_layer_init_for_window(GTK_WINDOW(window));
        gtk_layer_set_layer(GTK_WINDOW(window), GTK_LAYER_SHELL_LAYER_OVERLAY);
        gtk_layer_set_keyboard_mode(GTK_WINDOW(window), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        gtk_layer_set_namespace(GTK_WINDOW(window), ("tovik-" + options.label).c_str());
        gtk_layer_set_anchor(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
        gtk_layer_set_anchor(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_TOP, TRUE);
        gtk_layer_set_exclusive_zone(GTK_WINDOW(window), -1);
        // A web view in a layer surface draws only with a size of its own.
        gtk_widget_set_size_request(GTK_WIDGET(view->web), options.width, options.height);
    }
    if (options.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, visual);
        }
        gtk_widget_set_app_paintable(window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view->web, &clear);
        follow_page_shape(window);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web));
    gtk_widget_show(GTK_WIDGET(view->web));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view.get());
    if (options.label == "main") g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), view.get());

    // The native window exists from here on, hidden until shown.
    gtk_widget_realize(window);
    if (options.page_when_shown) {
        view->page_when_shown = app_uri(options.page);
        state_->events.hold(options.label);
    } else if (options.page_later) {
        view->page_later = app_uri(options.page);
    } else {
        webkit_web_view_load_uri(view->web, app_uri(options.page).c_str());
    }
    state_->views.emplace(options.label, std::move(view));
    {
        std::lock_guard lock(state_->labels_mutex);
        state_->labels.insert(options.label);
    }
    return {};
}

void Shell::show_main_window() {
    State* state = state_.get();
    state->run_on_main([state] { show_main(*state); });
}

void Shell::load_held_pages() {
    for (auto& [label, view] : state_->views) {
        if (view->page_later.empty()) continue;
        webkit_web_view_load_uri(view->web, std::exchange(view->page_later, {}).c_str());
    }
}

void Shell::after_main_painted(std::function<void()> job) {
    State* state = state_.get();
    if (state->main_settled) {
        job();
        return;
    }
    state->after_main_painted.push_back(std::move(job));
    g_timeout_add_seconds(
        kSettleLimitSeconds,
        [](gpointer data) -> gboolean {
            static_cast<State*>(data)->settle_main();
            return G_SOURCE_REMOVE;
        },
        state);
}

std::optional<bool> Shell::main_window_visible() {
    State* state = state_.get();
    auto visible = state->ask<std::optional<bool>>([state]() -> std::optional<bool> {
        View* main = state->view("main");
        if (!main) return std::nullopt;
        return gtk_widget_get_visible(main->window) != FALSE;
    });
    return visible ? *visible : std::nullopt;
}

}  // namespace tovik::shell
