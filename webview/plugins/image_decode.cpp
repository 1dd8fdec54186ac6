// Encoded bytes to an image, with its size judged before its pixels exist.
#include "image_decode.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "gobject.hpp"
#include "image_rules.hpp"

namespace webview {

namespace {

// The pixels as RGBA rows, an alpha of 255 added where the pixbuf has none.
Result<std::shared_ptr<Image>> from_pixbuf(GdkPixbuf* pixbuf, uint64_t held) {
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // The copy below handles just two layouts, RGB and RGBA with one byte per sample, so others are
  // refused before a pixel is read.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    return fail("the image has a pixel format that cannot be read as RGBA");
  }
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  // Again, for a loader that did not tell its size first.
  auto admitted = images::admit(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)), held);
  if (!admitted) return std::move(admitted).take_error();
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  // The cast comes first so that the whole product is computed as size_t and not as int.
  image->rgba.resize(size_t(width) * height * 4);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  uint8_t* out = image->rgba.data();
  for (int row = 0; row < height; ++row) {
    // Each row is found from the stride, since a pixbuf may pad its rows: 5 RGB pixels take 15
    // bytes, but the next row may start at 16.
    const guchar* in = pixels + size_t(row) * stride;
    if (channels == 4) {
      // copy_n returns the end of what it wrote, so out moves on to the next row.
      out = std::copy_n(in, size_t(width) * 4, out);
      continue;
    }
    for (int x = 0; x < width; ++x, in += 3) {
      *out++ = in[0];
      *out++ = in[1];
      *out++ = in[2];
      *out++ = 255;
    }
  }
  return image;
}

}  // namespace

Result<std::shared_ptr<Image>> decode_image(const std::function<Result<size_t>(uint8_t*, size_t)>& read, uint64_t held,
                                            const std::string& refused_prefix, const std::string& unreadable_prefix) {
  // Carries the held bytes into the signal handler, a plain function that cannot capture, and the
  // reason for a refusal back out.
  struct Sizing {
    uint64_t held;
    std::optional<std::string> refused;
  } sizing{held, std::nullopt};
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer data) {
                     auto* sizing = static_cast<Sizing*>(data);
                     // A negative size is raised to 0 first, as the cast would turn -1 into an
                     // enormous number.
                     auto admitted =
                         images::admit(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)), sizing->held);
                     if (admitted) return;
                     sizing->refused = admitted.error();
                     // Zero by zero: the loader stops before it allocates.
                     gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &sizing);
  GError* error = nullptr;
  std::optional<std::string> read_failure;
  bool ok = true;
  std::vector<uint8_t> buffer(64 * 1024);
  while (ok && !sizing.refused) {
    auto got = read(buffer.data(), buffer.size());
    if (!got) {
      read_failure = got.error();
      break;
    }
    if (*got == 0) break;
    // The size handler runs from inside this call, which is why the loop looks at sizing.refused
    // before each further read.
    ok = gdk_pixbuf_loader_write(loader.get(), buffer.data(), *got, &error);
  }
  // Closed in every case: a loader left open complains when it goes.
  bool finished = ok && !sizing.refused && !read_failure;
  GError* close_error = nullptr;
  // After an early stop the close is expected to fail on incomplete data, so its error is asked
  // for only when all the input went in.
  bool closed = gdk_pixbuf_loader_close(loader.get(), finished ? &close_error : nullptr);
  GErrorPtr owned(error), owned_close(close_error);
  // The refusal is tested first because stopping the loader can also make the write or the close
  // fail, and that message would hide the real reason.
  if (sizing.refused) return fail(refused_prefix + *sizing.refused);
  if (read_failure) return fail(unreadable_prefix + *read_failure);
  if (!ok || !closed) return fail(unreadable_prefix + error_text(error ? error : close_error));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail(unreadable_prefix + "no image in them");
  // The pixbuf belongs to the loader, so its pixels are copied while the loader is still alive.
  auto image = from_pixbuf(pixbuf, held);
  if (!image) return fail(refused_prefix + image.error());
  return image;
}

}  // namespace webview
