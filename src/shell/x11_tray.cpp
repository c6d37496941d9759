#include "shell/x11_tray.hpp"

#include <gdk/gdkx.h>

#include <string>

namespace plovex::shell {

// Checks, on an X11 display only, whether a client owns the default screen's _NET_SYSTEM_TRAY_S<n>
// selection, the mark of a running tray manager.
bool x11_tray_manager_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // Screen 0 gives _NET_SYSTEM_TRAY_S0.
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* x = gdk_x11_display_get_xdisplay(display);
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
         None;
}

}  // namespace plovex::shell
