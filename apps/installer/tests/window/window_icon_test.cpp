// The window icon's raw pixels are exactly the application icon's PNG decoded (by GdkPixbuf, a
// decoder independent of the one the build uses).
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "config/embedded.h"

namespace {

TEST(WindowIcon, RawPixelsAreTheDecodedPng) {
  // The loader is made for PNG only, and with a null error pointer any failure shows only as a
  // false return.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, vorly_installer::ICON_PNG.data(),
                                      vorly_installer::ICON_PNG.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The pixbuf belongs to the loader, which is why only the loader is released at the end.
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 512);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(image), 8);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(image), 4);

  // GdkPixbuf rows may be padded past 512 × 4 bytes, so each source row starts at y times the row
  // stride, while ICON_RGBA is packed at exactly 2048 bytes per row.
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guint8* pixels = gdk_pixbuf_read_pixels(image);
  ASSERT_EQ(vorly_installer::ICON_RGBA.size(), 512u * 512u * 4u);
  std::size_t differing = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512 * 4; ++x)
      if (pixels[y * stride + x] !=
          vorly_installer::ICON_RGBA[static_cast<std::size_t>(y) * 2048 + x])
        ++differing;
  EXPECT_EQ(differing, 0u);
  g_object_unref(loader);
}

} // namespace
