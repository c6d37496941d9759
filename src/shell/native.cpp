/*
 * Builds the GdkPixbufs for window icons. One comes from raw RGBA pixels, held in a heap copy that
 * the pixbuf's destroy callback frees. Others come from embedded PNG files, which are decompressed
 * and fed through a pixbuf loader. window_icon_list puts the default icon first and drops decoded
 * images of the same size. Each returned pixbuf carries one reference, which the caller owns.
 */
#include "shell/native.hpp"

#include "shell/assets.hpp"

#include <cstdint>
#include <vector>

namespace plovex::shell {

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  // The pixbuf does not copy the pixels, so it gets this vector; the destroy callback deletes it
  // when the last reference goes.
  auto* copy = new std::vector<std::uint8_t>(icon.rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
}

GdkPixbuf* png_pixbuf(const EmbeddedFile& file) {
  auto png = decompress(file);
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                            png->size(), nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* pb = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so a reference is taken before the loader is unreffed.
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

GList* window_icon_list(const Context& context) {
  const Icon& base = context.default_window_icon;
  GList* list = nullptr;
  if (!base.rgba.empty()) list = g_list_append(list, icon_pixbuf(base));
  for (const auto& file : context.window_icon_files) {
    GdkPixbuf* pb = png_pixbuf(file);
    if (!pb) continue;
    if (!base.rgba.empty() && gdk_pixbuf_get_width(pb) == base.width &&
        gdk_pixbuf_get_height(pb) == base.height) {
      g_object_unref(pb);
      continue;
    }
    list = g_list_append(list, pb);
  }
  return list;
}

}  // namespace plovex::shell
