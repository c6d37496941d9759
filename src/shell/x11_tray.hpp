#pragma once
// The X11 system tray, kept apart so that the X11 headers reach no other file.

namespace plovex::shell {

// Whether an X11 tray manager owns the system-tray selection of the default screen; false on a
// display that is not X11.
bool x11_tray_manager_present();

}  // namespace plovex::shell
