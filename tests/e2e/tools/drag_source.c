/* A desktop drag source for the end-to-end tests: a small window at a given
 * place whose drag offers the given files as text/uri-list, as a file
 * manager does. Prints "ready" once it is shown.
 *
 *   drag-source X Y FILE...
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar **uris;

static void on_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *data, guint info, guint time, gpointer u) {
  (void)w; (void)c; (void)info; (void)time; (void)u;
  gtk_selection_data_set_uris(data, uris);
}

static gboolean on_shown(gpointer u) {
  (void)u;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag-source X Y FILE...\n");
    return 2;
  }
  uris = g_new0(gchar *, argc - 2);
  for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(300, on_shown, NULL);
  gtk_main();
  return 0;
}
