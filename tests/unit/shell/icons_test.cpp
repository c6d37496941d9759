#include "shell/context.hpp"
#include "shell/native.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plovex::shell {
namespace {

std::vector<std::uint8_t> rgba_of(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb);
  const int h = gdk_pixbuf_get_height(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::vector<std::uint8_t> out;
  for (int y = 0; y < h; ++y) {
    out.insert(out.end(), px + y * stride, px + y * stride + w * 4);
  }
  return out;
}

// The installed sizes are compiled in as the file names say, and the one of the default icon's
// size shows its pixels, so that the tray, the window and the menu entry show one picture.
TEST(WindowIcons, CompiledInImagesMatchTheirNamesAndTheDefaultIcon) {
  const Icon base = make_app_icon();
  bool saw_base_size = false;
  ASSERT_FALSE(generated::icon_files().empty());
  for (const auto& file : generated::icon_files()) {
    SCOPED_TRACE(file.path);
    GdkPixbuf* pb = png_pixbuf(file);
    ASSERT_NE(pb, nullptr);
    const int w = gdk_pixbuf_get_width(pb);
    EXPECT_EQ(std::string(file.path), "/" + std::to_string(w) + "x" + std::to_string(w) + ".png");
    EXPECT_EQ(gdk_pixbuf_get_height(pb), w);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pb));
    if (w == base.width) {
      saw_base_size = true;
      EXPECT_EQ(rgba_of(pb), base.rgba);
    }
    g_object_unref(pb);
  }
  EXPECT_TRUE(saw_base_size);
}

}  // namespace
}  // namespace plovex::shell
