#pragma once
// The GTK side of the shell's windows and icons, for the shell's own code only.

#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace plovex::shell {

struct NativeWindow {
  GtkWidget* gtk = nullptr;          // none once the window is destroyed
  WebKitWebView* webview = nullptr;  // built after the start-up hook
};

// The GTK window, or none once it is destroyed.
inline GtkWidget* gtk_of(const Window& w) {
  return w.native ? w.native->gtk : nullptr;
}

// A pixbuf of its own copy of the icon's pixels; the caller unrefs it.
GdkPixbuf* icon_pixbuf(const Icon& icon);

}  // namespace plovex::shell
