// The GTK side of file drops on the web view. GTK 3 sends "drag-leave" just
// before "drag-drop", so a leave is reported only when no drop follows it in
// the same turn of the main loop.
#include <gtk/gtk.h>

#include <memory>

#include "desktop/file_drop.h"
#include "desktop/integration.h"

namespace lumora::desktop {

namespace {

// One per view, shared by the four signal handlers. A drag goes from active to requested to
// have_paths; dropping and leave_pending record what happened while the file list or the next
// main-loop turn was awaited.
struct DropState {
  FileDragHandler handler;
  bool active = false;     // a drag that offers files is over the view
  bool requested = false;  // its file list was asked for
  bool have_paths = false;
  bool dropping = false;
  bool leave_pending = false;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
  }
  return false;
}

// Keeps the handler and the last position; only the progress of the drag and its file list are
// dropped.
void reset(DropState& s) {
  s.active = s.requested = s.have_paths = s.dropping = s.leave_pending = false;
  s.paths.clear();
}

void place(DropState& s, GtkWidget* widget, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  // GTK reports logical pixels: at scale factor 2, the point (100, 50) becomes (200, 100).
  s.x = static_cast<double>(x) * scale;
  s.y = static_cast<double>(y) * scale;
}

void finish_drop(DropState& s, GdkDragContext* context, guint time) {
  // Copied out first, because reset clears the list that the handler is still to be given.
  const std::vector<std::string> paths = s.paths;
  const double x = s.x, y = s.y;
  reset(s);
  // Success, and no deletion of the source: the dropped files stay where they are.
  gtk_drag_finish(context, TRUE, FALSE, time);
  s.handler("drop", paths, x, y);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!offers_files(context)) return FALSE;  // text and in-page drags stay the web view's
  place(s, widget, x, y);
  // The pointer is back over the view, so a leave still waiting in the idle queue must not be
  // reported.
  s.leave_pending = false;
  if (!s.active) {
    reset(s);
    s.active = true;
  }
  if (!s.requested) {
    s.requested = true;
    // The answer comes later, through on_data, which then sends "enter". Until it does, no "over"
    // is sent, so the page hears "enter" first.
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (s.have_paths) {
    s.handler("over", {}, s.x, s.y);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!s.active) return;
  // Keeps the web view's own handler from acting on a drag that is handled here.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  s.leave_pending = true;
  g_idle_add(
      [](gpointer state) -> gboolean {
        auto& st = *static_cast<DropState*>(state);
        // False by now if a motion or a drop came after the leave, so "leave" is sent just for a
        // drag that really went away.
        if (st.leave_pending && !st.dropping) {
          const double x = st.x, y = st.y;
          reset(st);
          st.handler("leave", {}, x, y);
        }
        return G_SOURCE_REMOVE;
      },
      &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!s.active) return FALSE;
  place(s, widget, x, y);
  s.dropping = true;
  s.leave_pending = false;
  // With the list at hand the drop ends here; otherwise on_data sees `dropping` and ends it when
  // the list arrives.
  if (s.have_paths) {
    finish_drop(s, context, time);
  } else if (!s.requested) {
    s.requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  }
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!s.active || gtk_selection_data_get_target(selection) != uri_list()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  // Non-local URIs fall out here, so the list can be empty even though the drag offered files.
  s.paths = paths_from_uris(uris);
  s.have_paths = true;
  if (s.dropping) finish_drop(s, context, time);
  else s.handler("enter", s.paths, s.x, s.y);
}

}  // namespace

void install_file_drop(GtkWidget* view, FileDragHandler handler) {
  auto* state = new DropState{};
  state->handler = std::move(handler);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
  // The state lives as long as the view.
  g_object_set_data_full(G_OBJECT(view), "lumora-file-drop", state, [](gpointer p) { delete static_cast<DropState*>(p); });
}

}  // namespace lumora::desktop
