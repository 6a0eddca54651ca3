// Shapes for the transparent side windows on screens without a compositing manager, where the
// unpainted parts of a window would show black: the window's X shape follows what its page draws.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tovik::shell {

// Keeps the shape of `window` (a transparent toplevel holding `web`) on what the page draws while
// the screen is not composited: the window shows nothing until its page was looked at (from its
// realization, and again whenever it is hidden); after it is mapped or the page redraws, the page is
// snapshotted (one look every 80 ms, for 1.2 s after the last of these) and the window's bounding
// shape set to its pixels whose alpha is at least half. The input shape, when unset, follows it; a
// composited screen gets no shape. Main thread; the follower lives as long as the window.
void follow_page_shape(GtkWidget* window, WebKitWebView* web);

// The pixels of `surface` (ARGB32) whose alpha is at least 128, as a region in units of
// `pixels_per_unit` surface pixels (a window's scale factor). The caller owns the region.
cairo_region_t* opaque_region(cairo_surface_t* surface, int pixels_per_unit);

}  // namespace tovik::shell
