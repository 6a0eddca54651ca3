/* A window with a text field and a button, for the text-output tests. Prints "ready" once the field
 * has the keyboard focus, and "text: <the field's text>" each time the text changes. At start it puts
 * "old clipboard" on the clipboard, so that a paste has something to put back. */
#include <gtk/gtk.h>
#include <stdio.h>

static void on_changed(GtkEditable* editable, gpointer data) {
    (void)data;
    printf("text: %s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
    fflush(stdout);
}

static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)widget;
    (void)event;
    static gboolean told = FALSE;
    if (!told) {
        told = TRUE;
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "old clipboard", -1);
        printf("ready\n");
        fflush(stdout);
    }
    (void)data;
    return FALSE;
}

static gboolean present(gpointer window) {
    gtk_window_present(GTK_WINDOW(window));
    gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(window)), GDK_CURRENT_TIME);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tovik text target");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 100);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* entry = gtk_entry_new();
    GtkWidget* button = gtk_button_new_with_label("Nothing to type here");
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    g_timeout_add(200, present, window);
    gtk_main();
    return 0;
}
