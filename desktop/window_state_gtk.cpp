// Xlib's headers define names (Status, Bool) that the rest of the host uses:
// they stay in this file alone.
#include "desktop/app_gtk.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace lumora::desktop::gtk {

bool is_maximized(GtkWindow* window) {
  if (!gtk_window_is_maximized(window)) return false;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen))
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_HORZ"));
#endif
  return true;
}

}  // namespace lumora::desktop::gtk
