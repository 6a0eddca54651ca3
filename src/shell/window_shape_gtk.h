// Shapes for the see-through side windows on screens without a compositing manager, where the
// unpainted parts of a window would show black: the window's X shape follows what its page says it
// draws.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "shell/page_shape.h"

namespace tovik::shell {

// Keeps the shape of `window` (a see-through toplevel) on what its page reports it draws
// (page_drew) while the screen is not composited: until the page's first report, and while it draws
// nothing, the window shows one pixel (a window the X server finds wholly hidden would have its page
// stop animating); a composited screen gets no shape. The bounding shape bounds where the window takes
// clicks as well. Main thread; the follower lives as long as the window.
void follow_page_shape(GtkWidget* window);

// The page of `window` draws in `box` from now on (none: nothing). Nothing happens for a window whose
// shape does not follow its page. Main thread.
void page_drew(GtkWidget* window, const std::optional<DrawnBox>& box);

}  // namespace tovik::shell
