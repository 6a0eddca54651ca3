// The floor of the start-up benchmark: a bare WebKitGTK program that opens one window the main
// window's size with one web view, loads one local page and reports the page's first paint the way
// tovik's main window does (the paint entry "first-contentful-paint", as the page's clock in
// milliseconds since the epoch). Prints "first paint EPOCH_MS" once, then runs until killed.
// usage (under a display): bare_webview PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The same observer as tovik's page bridge: the page's first contentful paint, posted once.
constexpr const char* kPaintScript = R"JS(
(function () {
  var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.paint;
  if (!port || typeof PerformanceObserver !== 'function') return;
  var sent = false;
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (entry) {
      if (sent || entry.name !== 'first-contentful-paint') return;
      sent = true;
      port.postMessage(String(performance.timeOrigin + entry.startTime));
    });
  }).observe({ type: 'paint', buffered: true });
})();
)JS";

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("first paint %s\n", text ? text : "?");
    std::fflush(stdout);
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bare_webview PAGE.html\n", stderr);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::paint", G_CALLBACK(on_paint), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "paint");
    auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1040, 700);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "bare_webview: not a path: %s\n", argv[1]);
        return 2;
    }
    webkit_web_view_load_uri(web, uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
