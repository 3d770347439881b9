// Decodes a PNG icon into raw RGBA pixels (4 bytes a pixel, rows top to bottom).
//
// usage: icon_rgba <in.png> <out.rgba> <width> <height>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: icon_rgba <in.png> <out.rgba> <width> <height>\n");
    return 2;
  }
  GError* error = nullptr;
  // On failure GdkPixbuf leaves the pixbuf null and fills error, whose message is printed.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!pixbuf) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  // atoi gives 0 for non-numeric sizes, which never matches a loaded image.
  if (width != std::atoi(argv[3]) || height != std::atoi(argv[4])) {
    std::fprintf(stderr, "%s is %dx%d, expected %sx%s\n", argv[1], width, height, argv[3], argv[4]);
    return 1;
  }
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) {
    // With FALSE, every pixel of the new copy gets alpha 255.
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    pixbuf = with_alpha;
  }
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::ofstream out(argv[2], std::ios::binary);
  // Rows are copied one by one because the rowstride may be wider than width * 4 bytes of pixels.
  for (int y = 0; y < height; ++y) out.write(reinterpret_cast<const char*>(pixels + y * stride), width * 4);
  g_object_unref(pixbuf);
  // The stream state after all writes decides the exit status.
  return out ? 0 : 1;
}
