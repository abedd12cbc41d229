/* The yardstick for the installer's start-up: the plainest GTK 3 + WebKitGTK window of the same
 * size, whose page script fetches one URL as soon as it runs.
 *
 *   bare_webkit_window URL
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);

  gchar* url = g_strescape(argv[1], NULL);
  gchar* page = g_strdup_printf("<!doctype html><body><script>fetch(\"%s\");</script></body>", url);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
  g_free(page);
  g_free(url);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
