#include "shell/native.hpp"

#include <cstdint>
#include <vector>

namespace plovex::shell {

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  auto* copy = new std::vector<std::uint8_t>(icon.rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
}

}  // namespace plovex::shell
