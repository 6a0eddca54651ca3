// The side windows' geometry on GDK: the pointer, the monitors, and moving, sizing, showing, hiding and
// click-through of the indicator and the notice (surface::SideWindows).
#include <gtk-layer-shell.h>

#include <algorithm>
#include <cstdint>

#include "shell/shell_state_gtk.h"

namespace tovik::shell {

namespace {

using State = Shell::State;
using View = Shell::State::View;

// The indicator's and the notice's window services on GDK. Reads run on the main thread (other
// threads wait for them at most 500 ms); window operations are posted there and not waited for.
// GDK works in logical pixels: physical = logical × the monitor's (or window's) scale factor.
class GtkSideWindows : public surface::SideWindows {
public:
    // The state is borrowed, and jobs waiting in its queue carry the same pointer, so it must
    // outlive both this object and those jobs.
    explicit GtkSideWindows(State* state) : state_(state) {}

    // Looks in the label set under its mutex, not in the main thread's `views`, so the answer
    // needs no wait for the main thread.
    bool exists(std::string_view label) override {
        std::lock_guard lock(state_->labels_mutex);
        return state_->labels.contains(label);
    }

    // The position comes back in physical pixels: a pointer at logical (700, 300) on a monitor of
    // scale 2 gives (1400, 600). The outer optional is empty when the main thread didn't answer in
    // time, the inner one when there is no pointer; both end in the same error.
    std::expected<std::pair<double, double>, std::string> cursor_position() override {
        auto answer = ask<std::optional<std::pair<double, double>>>([]() -> std::optional<std::pair<double, double>> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return std::nullopt;
            gint x = 0;
            gint y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
            const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
            return std::pair<double, double>{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
        });
        if (!answer || !*answer) return std::unexpected(std::string("no pointer"));
        return **answer;
    }

    // Takes physical coordinates, as describe() has already scaled the rectangles they are
    // compared with. The right and bottom edges are outside: on a monitor 1920 wide at 0, x = 1919
    // is a hit and x = 1920 is not, so neighbours don't both claim a shared edge.
    std::optional<surface::Monitor> monitor_at(double x, double y) override {
        auto answer = ask<std::optional<surface::Monitor>>([x, y]() -> std::optional<surface::Monitor> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return std::nullopt;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                surface::Monitor m = describe(gdk_display_get_monitor(display, i));
                if (x >= m.x && y >= m.y && x < static_cast<double>(m.x) + m.width &&
                    y < static_cast<double>(m.y) + m.height) {
                    return m;
                }
            }
            return std::nullopt;
        });
        // A main thread that didn't answer in time and a point on no monitor look the same to the
        // caller.
        return answer ? *answer : std::nullopt;
    }

    std::optional<surface::Monitor> primary_monitor() override {
        auto answer = ask<std::optional<surface::Monitor>>([]() -> std::optional<surface::Monitor> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return std::nullopt;
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            // GDK can report no primary monitor, as on Wayland; the first one listed then takes
            // its place.
            if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return std::nullopt;
            return describe(monitor);
        });
        return answer ? *answer : std::nullopt;
    }

    // Takes a physical position and divides it by the window's scale, dropping the remainder: x =
    // 301 at scale 2 becomes 150. A plain window is moved directly, while a layer window has to be
    // given a monitor and margins.
    void move(std::string_view label, std::int32_t x, std::int32_t y) override {
        on_window(label, [x, y](GtkWidget* window) {
            const int scale = gtk_widget_get_scale_factor(window);
            if (!gtk_layer_is_layer_window(GTK_WINDOW(window))) {
                gtk_window_move(GTK_WINDOW(window), x / scale, y / scale);
                return;
            }
            // A layer sits on one monitor, placed by its margins from that monitor's top-left corner.
            GdkDisplay* display = gtk_widget_get_display(window);
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x / scale, y / scale);
            // Stays all zero when no monitor is found, and the margins then count from the origin.
            GdkRectangle area{};
            if (monitor) {
                gtk_layer_set_monitor(GTK_WINDOW(window), monitor);
                gdk_monitor_get_geometry(monitor, &area);
            }
            // Margins are relative to the monitor: x = 4000 at scale 2 is logical 2000, and on a
            // monitor starting at 1920 the left margin is 80. A point left of or above the monitor
            // gives 0 instead of a negative margin.
            gtk_layer_set_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_LEFT, std::max(0, x / scale - area.x));
            gtk_layer_set_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_TOP, std::max(0, y / scale - area.y));
        });
    }

    void resize(std::string_view label, std::uint32_t width, std::uint32_t height) override {
        on_window(label, [width, height](GtkWidget* window) {
            const int scale = gtk_widget_get_scale_factor(window);
            // The cap is applied while the value is still unsigned, so a huge width can't turn
            // negative in the cast. At scale 2, 640 becomes 320.
            const int w = static_cast<int>(std::min<std::uint32_t>(width / scale, 16384));
            const int h = static_cast<int>(std::min<std::uint32_t>(height / scale, 16384));
            // A size smaller than the scale divides down to 0, and GTK needs at least 1; the
            // window then keeps its size.
            if (w <= 0 || h <= 0) return;
            if (gtk_layer_is_layer_window(GTK_WINDOW(window))) {
                // A layer takes the size its content asks for.
                if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_set_size_request(child, w, h);
            }
            gtk_window_resize(GTK_WINDOW(window), w, h);
        });
    }

    void show(std::string_view label) override {
        on_window(label, [](GtkWidget* window) { gtk_widget_show(window); });
    }

    // The window and its view remain, so exists() still answers true and show() can bring it back.
    void hide(std::string_view label) override {
        on_window(label, [](GtkWidget* window) { gtk_widget_hide(window); });
    }

    void set_ignore_mouse(std::string_view label, bool ignore) override {
        on_window(label, [ignore](GtkWidget* window) {
            GdkWindow* native = gtk_widget_get_window(window);
            // Only a realized widget has a GdkWindow. A call before that does nothing and isn't
            // remembered, so the window must be realized first.
            if (!native) return;
            if (ignore) {
                // An empty input shape: every click falls through to the window below.
                cairo_region_t* none = cairo_region_create();
                gdk_window_input_shape_combine_region(native, none, 0, 0);
                cairo_region_destroy(none);
            } else {
                // A null region removes the shape, and the whole window takes clicks again.
                gdk_window_input_shape_combine_region(native, nullptr, 0, 0);
            }
        });
    }

private:
    // Turns GDK's logical rectangles into physical ones: 1920×1080 at (1920, 0) with scale 2
    // becomes 3840×2160 at (3840, 0). Negative sizes are raised to 0 before the cast, which would
    // otherwise make them huge. Calls GDK, so it runs inside the reads given to ask().
    static surface::Monitor describe(GdkMonitor* monitor) {
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area{};
        GdkRectangle work{};
        gdk_monitor_get_geometry(monitor, &area);
        gdk_monitor_get_workarea(monitor, &work);
        surface::Monitor m;
        // The model may be null, which a std::string can't be assigned from; the name then keeps
        // its default.
        if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
        m.x = area.x * scale;
        m.y = area.y * scale;
        m.width = static_cast<std::uint32_t>(std::max(0, area.width * scale));
        m.height = static_cast<std::uint32_t>(std::max(0, area.height * scale));
        m.work_x = work.x * scale;
        m.work_y = work.y * scale;
        m.work_width = static_cast<std::uint32_t>(std::max(0, work.width * scale));
        m.work_height = static_cast<std::uint32_t>(std::max(0, work.height * scale));
        m.scale = scale;
        return m;
    }

    template <typename T>
    std::optional<T> ask(std::function<T()> read) {
        return state_->ask(std::move(read));
    }

    // Window operations pass through here: at once on the main thread, queued from any other. The
    // label is copied because the caller's view may be gone when the job runs. The window is
    // looked up only then, so an unknown label does nothing.
    void on_window(std::string_view label, std::function<void(GtkWidget*)> job) {
        State* state = state_;
        state->run_on_main([state, label = std::string(label), job = std::move(job)] {
            if (View* view = state->view(label)) job(view->window);
        });
    }

    State* state_;
};

}  // namespace

// Made at the first call and shared by later ones. A caller's shared pointer keeps this object
// alive but not the state it points to.
std::shared_ptr<surface::SideWindows> Shell::side_windows() {
    if (!state_->side_windows) state_->side_windows = std::make_shared<GtkSideWindows>(state_.get());
    return state_->side_windows;
}

}  // namespace tovik::shell
