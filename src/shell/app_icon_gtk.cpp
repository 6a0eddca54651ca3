// The application icon, embedded when the program is built: every window's default icon and the tray's.
#include "shell/shell_state_gtk.h"

namespace tovik::shell {

namespace {
// Generated from icons/128x128.png at configure time: `constexpr unsigned char kAppIconPng[] = {...};`
#include "app_icon_png.inc"
}  // namespace

std::string_view app_icon_png() { return {reinterpret_cast<const char*>(kAppIconPng), sizeof kAppIconPng}; }

GdkPixbuf* load_app_icon() {
    GInputStream* stream = g_memory_input_stream_new_from_data(kAppIconPng, sizeof kAppIconPng, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return pixbuf;
}

}  // namespace tovik::shell
