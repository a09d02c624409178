// Screenshots in tests: a PNG decoded to pixels, and whether a rectangle of two images differs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace velmora::testing {

struct Pixels {
  int width = 0;
  int height = 0;
  int rowstride = 0;
  int channels = 0;
  std::string bytes;
};

inline std::optional<Pixels> decode_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                         png.size(), nullptr) != FALSE;
  bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  std::optional<Pixels> pixels;
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image != nullptr) {  // owned by the loader
    pixels = Pixels{gdk_pixbuf_get_width(image),
                    gdk_pixbuf_get_height(image),
                    gdk_pixbuf_get_rowstride(image),
                    gdk_pixbuf_get_n_channels(image),
                    {}};
    pixels->bytes.assign(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(image)),
                         gdk_pixbuf_get_byte_length(image));
  }
  g_object_unref(loader);
  return pixels;
}

// The number of pixels inside x, y, width, height (clipped to both images) of which a colour
// channel differs by more than `tolerance`: repainting alone shifts text edges by a few steps.
inline int changed_pixels(const Pixels& a, const Pixels& b, int x, int y, int width, int height,
                          int tolerance = 32) {
  int changed = 0;
  for (int row = std::max(y, 0); row < std::min({y + height, a.height, b.height}); ++row) {
    for (int column = std::max(x, 0); column < std::min({x + width, a.width, b.width}); ++column) {
      auto at = [&](const Pixels& p, int channel) {
        return static_cast<unsigned char>(
            p.bytes[static_cast<std::size_t>(row) * p.rowstride + column * p.channels + channel]);
      };
      for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(at(a, channel) - at(b, channel)) > tolerance) {
          ++changed;
          break;
        }
      }
    }
  }
  return changed;
}

}  // namespace velmora::testing
