#include "shell/window_shape_gtk.h"

#include <algorithm>
#include <cstdint>

namespace tovik::shell {

namespace {

constexpr guint kLookDelayMs = 80;

struct Shaper {
    GtkWidget* window = nullptr;
    WebKitWebView* web = nullptr;
    GCancellable* cancel = g_cancellable_new();
    guint timer = 0;
    bool looking = false;   // a snapshot is on its way
    bool again = false;     // the page drew while it was
    bool gone = false;      // the window was destroyed; the snapshot's answer frees this
    cairo_region_t* applied = nullptr;

    ~Shaper() {
        if (applied) cairo_region_destroy(applied);
        g_object_unref(cancel);
    }
};

void set_shape(Shaper* s, cairo_region_t* region) {
    GdkWindow* native = gtk_widget_get_window(s->window);
    if (!native) {
        if (region) cairo_region_destroy(region);
        return;
    }
    const bool same = (!region && !s->applied) || (region && s->applied && cairo_region_equal(region, s->applied));
    if (same) {
        if (region) cairo_region_destroy(region);
        return;
    }
    gdk_window_shape_combine_region(native, region, 0, 0);
    if (s->applied) cairo_region_destroy(s->applied);
    s->applied = region;
}

void look(Shaper* s);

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
        cairo_region_t* region = opaque_region(surface, per_unit);
        // A page with nothing drawn yet (fading in) keeps the shape it has: an empty shape would hide
        // the window, and a hidden window gets no more redraws to look at.
        if (cairo_region_is_empty(region)) cairo_region_destroy(region);
        else set_shape(s, region);
        cairo_surface_destroy(surface);
    }
    if (s->again) {
        s->again = false;
        look(s);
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
void look(Shaper* s) {
    if (gdk_screen_is_composited(gtk_widget_get_screen(s->window))) {
        set_shape(s, nullptr);
        return;
    }
    if (s->looking) {
        s->again = true;
        return;
    }
    if (s->timer == 0) s->timer = g_timeout_add(kLookDelayMs, on_timer, s);
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    look(static_cast<Shaper*>(data));
    return FALSE;
}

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
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), s);
}

}  // namespace tovik::shell
