#include "shell/window_shape_gtk.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <vector>

namespace tovik::shell {

namespace {

constexpr const char* kShaperKey = "tovik-page-shape";

struct Shaper {
    GtkWidget* window = nullptr;
    std::optional<DrawnBox> drawn;  // what the page last reported; none: nothing, or no report yet
    // What the X window has now; `shaped` false: unknown (a new X window), set it whatever it is.
    bool shaped = false;
    bool whole = false;  // no shape: the whole window
    std::vector<ShapeRect> applied;
};

bool composited(const Shaper* s) { return gdk_screen_is_composited(gtk_widget_get_screen(s->window)); }

// Sets the window's bounding shape in the X server: the rectangles, or none for the whole window. GDK
// is not told, so it keeps drawing the whole window and a larger shape later shows what is there.
void set_shape(Shaper* s, bool whole, std::vector<ShapeRect> rectangles) {
    GdkWindow* native = gtk_widget_get_window(s->window);
    if (!native || !GDK_IS_X11_WINDOW(native)) return;
    if (s->shaped && s->whole == whole && (whole || s->applied == rectangles)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
    const Window xid = GDK_WINDOW_XID(native);
    if (whole) {
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        const int scale = gdk_window_get_scale_factor(native);
        std::vector<XRectangle> xs;
        xs.reserve(rectangles.size());
        for (const auto& r : rectangles) {
            xs.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)});
        }
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, xs.data(), static_cast<int>(xs.size()), ShapeSet,
                                YXBanded);
    }
    s->shaped = true;
    s->whole = whole;
    s->applied = std::move(rectangles);
}

// Gives the X window the shape of what the page draws now.
void apply(Shaper* s) {
    if (composited(s)) {
        set_shape(s, true, {});
        return;
    }
    GdkWindow* native = gtk_widget_get_window(s->window);
    if (!native) return;
    std::vector<ShapeRect> rectangles;
    // The window's size in logical pixels, which the page's CSS pixels are.
    if (s->drawn) rectangles = drawn_shape(*s->drawn, gdk_window_get_width(native), gdk_window_get_height(native));
    if (rectangles.empty()) rectangles.push_back({0, 0, 1, 1});
    set_shape(s, false, std::move(rectangles));
}

// A new X window has no shape of ours yet.
void on_realize(GtkWidget*, gpointer data) {
    auto* s = static_cast<Shaper*>(data);
    s->shaped = false;
    apply(s);
}

void on_map(GtkWidget*, gpointer data) { apply(static_cast<Shaper*>(data)); }

// A resized window clips the box anew.
void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) { apply(static_cast<Shaper*>(data)); }

void on_composited_changed(GdkScreen*, gpointer data) { apply(static_cast<Shaper*>(data)); }

void on_destroy(GtkWidget* window, gpointer data) {
    auto* s = static_cast<Shaper*>(data);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window), s);
    g_object_set_data(G_OBJECT(window), kShaperKey, nullptr);
    delete s;
}

}  // namespace

void follow_page_shape(GtkWidget* window) {
    auto* s = new Shaper;
    s->window = window;
    g_object_set_data(G_OBJECT(window), kShaperKey, s);
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), s);
    g_signal_connect_after(window, "map", G_CALLBACK(on_map), s);
    g_signal_connect_after(window, "size-allocate", G_CALLBACK(on_size_allocate), s);
    g_signal_connect(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(on_composited_changed), s);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), s);
    if (gtk_widget_get_realized(window)) apply(s);
}

void page_drew(GtkWidget* window, const std::optional<DrawnBox>& box) {
    auto* s = static_cast<Shaper*>(g_object_get_data(G_OBJECT(window), kShaperKey));
    if (!s) return;
    s->drawn = box;
    apply(s);
}

}  // namespace tovik::shell
