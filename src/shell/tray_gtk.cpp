// The tray on an Ayatana application indicator: the icon, its menu (app::kTrayItems) and the choices
// handed to the application.
#include <gdk/gdkx.h>

#include <filesystem>
#include <system_error>

#include "app/tray_menu.h"
#include "core/files.h"
#include "shell/shell_state_gtk.h"
#include "shell/single_instance_linux.h"

namespace tovik::shell {

namespace {

void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<Shell::State::MenuEntry*>(data);
    app::on_tray_menu(entry->state->app, entry->id);
}

}  // namespace

std::expected<void, std::string> Shell::build_tray() {
    GdkPixbuf* icon = load_app_icon();
    if (!icon) return std::unexpected(std::string("app icon"));
    // The indicator takes an icon by name from a folder: write ours beside the instance socket.
    std::string icon_folder;
    if (auto folder = instance_folder()) {
        const auto dir = *folder / "icons";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (core::write_file(dir / "tovik.png", app_icon_png(), 0600)) {
            icon_folder = dir.string();
        }
    }
    g_object_unref(icon);

    State* state = state_.get();
    state->menu = gtk_menu_new();
    GtkWidget* open_item = nullptr;
    for (const auto& item : app::kTrayItems) {
        const std::string text(item.text);
        GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
        if (!widget) return std::unexpected("couldn't make the menu item " + std::string(item.id));
        auto entry = std::make_unique<State::MenuEntry>(State::MenuEntry{state, std::string(item.id)});
        g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), entry.get());
        state->menu_entries.push_back(std::move(entry));
        gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), widget);
        // Install shows only while an update waits (show_tray_install).
        if (item.id == "install") {
            state->install_item = widget;
        } else {
            gtk_widget_show(widget);
        }
        if (item.id == "open") open_item = widget;
    }

    state->indicator = app_indicator_new("tovik", "tovik", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!state->indicator) return std::unexpected(std::string("couldn't make the tray icon"));
    // Without a tray host on the session bus the indicator falls back to an X11 tray icon, which a
    // Wayland display can't have (GTK complains of a widget it never made): there the indicator waits for
    // a host instead.
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) APP_INDICATOR_GET_CLASS(state->indicator)->fallback = nullptr;
    if (!icon_folder.empty()) app_indicator_set_icon_theme_path(state->indicator, icon_folder.c_str());
    const std::string tooltip(app::kTrayTooltip);
    app_indicator_set_icon_full(state->indicator, "tovik", tooltip.c_str());
    app_indicator_set_title(state->indicator, tooltip.c_str());
    app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
    // Indicators have no left click of their own; their "secondary activate" opens the window.
    if (open_item) app_indicator_set_secondary_activate_target(state->indicator, open_item);
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void Shell::show_tray_install(const std::optional<std::string>& text) {
    State* state = state_.get();
    state->run_on_main([state, text] {
        if (!state->install_item) return;
        if (text) {
            gtk_menu_item_set_label(GTK_MENU_ITEM(state->install_item), text->c_str());
            gtk_widget_show(state->install_item);
        } else {
            gtk_widget_hide(state->install_item);
        }
    });
}

}  // namespace tovik::shell
