#pragma once
// An image resource: RGBA pixels, row by row, four bytes each.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

#include "gobject.hpp"
#include "resources.hpp"

namespace webview {

struct Image : Resource {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  uint64_t held_bytes() const override { return rgba.size(); }
};

inline constexpr const char* kImageKind = "an image";

// A pixbuf that shares the image's pixels; the image must outlive it.
GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image);

}  // namespace webview
