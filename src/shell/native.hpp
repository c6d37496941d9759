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

// The compiled-in PNG image, or none when it does not decode; the caller unrefs it.
GdkPixbuf* png_pixbuf(const EmbeddedFile& file);

// The window's icon at every size it has: the default icon, then each compiled-in image of
// another size. The caller frees the list with g_list_free_full(list, g_object_unref).
GList* window_icon_list(const Context& context);

}  // namespace plovex::shell
