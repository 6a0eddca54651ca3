#include "shell/window_shape_gtk.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tovik::shell {

namespace {

constexpr guint kLookDelayMs = 80;
// How long the page keeps being looked at after it was mapped or drew: the web view may present a
// CSS animation's frames without drawing the widget again, so a look at its first frame alone would
// miss what it ends on.
constexpr gint64 kSettleUs = 1'200'000;

struct Shaper {
    GtkWidget* window = nullptr;
    WebKitWebView* web = nullptr;
    GCancellable* cancel = g_cancellable_new();
    guint timer = 0;
    bool looking = false;   // a snapshot is on its way
    bool again = false;     // the page drew while it was
    bool gone = false;      // the window was destroyed; the snapshot's answer frees this
    gint64 settle_until = 0;  // monotonic microseconds: looks go on until then
    bool shaped = false;      // a shape was set (applied: none means the whole window)
    cairo_region_t* applied = nullptr;

    ~Shaper() {
        if (applied) cairo_region_destroy(applied);
        g_object_unref(cancel);
    }
};

// Sets the window's bounding shape in the X server to `region` (taken; none: the whole window). GDK
// is not told: it keeps drawing the whole window, so every change of the page still reaches "draw".
void set_shape(Shaper* s, cairo_region_t* region) {
    GdkWindow* native = gtk_widget_get_window(s->window);
    if (!native || !GDK_IS_X11_WINDOW(native)) {
        if (region) cairo_region_destroy(region);
        return;
    }
    const bool same = s->shaped && ((!region && !s->applied) ||
                                    (region && s->applied && cairo_region_equal(region, s->applied)));
    if (same) {
        if (region) cairo_region_destroy(region);
        return;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
    const Window xid = GDK_WINDOW_XID(native);
    if (!region) {
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        const int scale = gdk_window_get_scale_factor(native);
        const int count = cairo_region_num_rectangles(region);
        std::vector<XRectangle> rectangles(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            rectangles[static_cast<std::size_t>(i)] = {static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                                                       static_cast<unsigned short>(r.width * scale),
                                                       static_cast<unsigned short>(r.height * scale)};
        }
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet, YXBanded);
    }
    if (s->applied) cairo_region_destroy(s->applied);
    s->applied = region;
    s->shaped = true;
}

bool composited(Shaper* s) { return gdk_screen_is_composited(gtk_widget_get_screen(s->window)); }

// The shape of a window whose page shows nothing: one pixel, not none, since the web view stops
// animating a page whose window the X server reports as fully obscured.
cairo_region_t* seed_region() {
    const cairo_rectangle_int_t seed{0, 0, 1, 1};
    return cairo_region_create_rectangle(&seed);
}

// Until its page's pixels are known, a window on a screen without compositing shows (almost) nothing:
// its unpainted area would show black.
void hide_until_looked_at(Shaper* s) {
    if (!composited(s)) set_shape(s, seed_region());
}

void plan_look(Shaper* s);

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* s = static_cast<Shaper*>(data);
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    s->looking = false;
    if (s->gone) {
        if (surface) cairo_surface_destroy(surface);
        delete s;
        return;
    }
    if (surface) {
        const int width = std::max(1, gtk_widget_get_allocated_width(GTK_WIDGET(s->web)));
        const int per_unit = std::max(1, cairo_image_surface_get_width(surface) / width);
        // A page with nothing drawn (fading in or out) shapes the window down to its seed: the looks
        // go on while the page settles, and start again when it draws.
        cairo_region_t* region = opaque_region(surface, per_unit);
        if (cairo_region_is_empty(region)) {
            cairo_region_destroy(region);
            region = seed_region();
        }
        if (!composited(s)) set_shape(s, region);
        else cairo_region_destroy(region);
        cairo_surface_destroy(surface);
    }
    if (s->again) {
        s->again = false;
        plan_look(s);
    } else if (g_get_monotonic_time() < s->settle_until && gtk_widget_get_mapped(s->window)) {
        plan_look(s);
    }
}

gboolean on_timer(gpointer data) {
    auto* s = static_cast<Shaper*>(data);
    s->timer = 0;
    s->looking = true;
    webkit_web_view_get_snapshot(s->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 s->cancel, on_snapshot, s);
    return G_SOURCE_REMOVE;
}

// Plans a look at the page, unless one is planned or on its way (then one more follows it).
void plan_look(Shaper* s) {
    if (composited(s)) {
        set_shape(s, nullptr);
        return;
    }
    if (s->looking) {
        s->again = true;
        return;
    }
    if (s->timer == 0) s->timer = g_timeout_add(kLookDelayMs, on_timer, s);
}

// The page may change for a while from now: looks follow each other until it has settled.
void look(Shaper* s) {
    s->settle_until = g_get_monotonic_time() + kSettleUs;
    plan_look(s);
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    look(static_cast<Shaper*>(data));
    return FALSE;
}

void on_realize(GtkWidget*, gpointer data) { hide_until_looked_at(static_cast<Shaper*>(data)); }

void on_map(GtkWidget*, gpointer data) { look(static_cast<Shaper*>(data)); }

// What the page showed before it was hidden is not what it shows when it is shown again.
void on_unmap(GtkWidget*, gpointer data) { hide_until_looked_at(static_cast<Shaper*>(data)); }

void on_destroy(GtkWidget*, gpointer data) {
    auto* s = static_cast<Shaper*>(data);
    if (s->timer) g_source_remove(s->timer);
    s->timer = 0;
    if (s->looking) {
        s->gone = true;
        g_cancellable_cancel(s->cancel);
        return;
    }
    delete s;
}

}  // namespace

cairo_region_t* opaque_region(cairo_surface_t* surface, int pixels_per_unit) {
    cairo_region_t* region = cairo_region_create();
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return region;
    cairo_surface_flush(surface);
    const int unit = std::max(1, pixels_per_unit);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data) return region;
    // Rows of whole units: a unit is in when its top-left surface pixel is.
    for (int y = 0; y < height; y += unit) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        int run = -1;
        for (int x = 0; x <= width; x += unit) {
            const bool in = x < width && (row[x] >> 24) >= 128;
            if (in && run < 0) run = x;
            if (!in && run >= 0) {
                const cairo_rectangle_int_t r{run / unit, y / unit, (x - run) / unit, 1};
                cairo_region_union_rectangle(region, &r);
                run = -1;
            }
        }
    }
    return region;
}

void follow_page_shape(GtkWidget* window, WebKitWebView* web) {
    auto* s = new Shaper;
    s->window = window;
    s->web = web;
    g_signal_connect_after(web, "draw", G_CALLBACK(on_draw), s);
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), s);
    g_signal_connect_after(window, "map", G_CALLBACK(on_map), s);
    g_signal_connect_after(window, "unmap", G_CALLBACK(on_unmap), s);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), s);
    if (gtk_widget_get_realized(window)) hide_until_looked_at(s);
}

}  // namespace tovik::shell
