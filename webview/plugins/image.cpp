// "image": images made from pixels, from encoded bytes or from a file of the
// application's own, kept as resources; their pixels and size read back.
#include "image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "common.hpp"
#include "image_rules.hpp"
#include "path_rules.hpp"
#include "plugins.hpp"

namespace webview {

GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                        image.height, image.width * 4, nullptr, nullptr));
}

namespace {

// The pixels as RGBA rows, an alpha of 255 added where the pixbuf has none.
Result<std::shared_ptr<Image>> from_pixbuf(GdkPixbuf* pixbuf, uint64_t held) {
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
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
  image->rgba.resize(size_t(width) * height * 4);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  uint8_t* out = image->rgba.data();
  for (int row = 0; row < height; ++row) {
    const guchar* in = pixels + size_t(row) * stride;
    if (channels == 4) {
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

// Feeds the loader piece by piece from read(buffer, size), which answers how
// many bytes it gave (0 at the end) or a failure. The declared size is judged
// as soon as the loader knows it, before it makes room for the pixels: an
// image a few kilobytes long can declare gigabytes of them.
// A refused size and a pixel format it cannot keep fail with refused_prefix
// in front, other failures with unreadable_prefix.
Result<std::shared_ptr<Image>> decode(const std::function<Result<size_t>(uint8_t*, size_t)>& read, uint64_t held,
                                      const std::string& refused_prefix, const std::string& unreadable_prefix) {
  struct Sizing {
    uint64_t held;
    std::optional<std::string> refused;
  } sizing{held, std::nullopt};
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer data) {
                     auto* sizing = static_cast<Sizing*>(data);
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
    ok = gdk_pixbuf_loader_write(loader.get(), buffer.data(), *got, &error);
  }
  // Closed in every case: a loader left open complains when it goes.
  bool finished = ok && !sizing.refused && !read_failure;
  GError* close_error = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader.get(), finished ? &close_error : nullptr);
  GErrorPtr owned(error), owned_close(close_error);
  if (sizing.refused) return fail(refused_prefix + *sizing.refused);
  if (read_failure) return fail(unreadable_prefix + *read_failure);
  if (!ok || !closed) return fail(unreadable_prefix + error_text(error ? error : close_error));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail(unreadable_prefix + "no image in them");
  auto image = from_pixbuf(pixbuf, held);
  if (!image) return fail(refused_prefix + image.error());
  return image;
}

// Pages name a file only inside the application's own directories: an image
// of anywhere else on disk is the user's, not the page's, to hand over. The
// path is judged as text before anything is opened, so that every path
// outside gets the same answer whether or not something is there; then once
// more with its links followed.
Result<std::string> own_file(const std::string& path, const std::string& identifier) {
  std::string refused = "cannot read image " + path + ": only files in the application's own directories can be read";
  std::vector<std::string> dirs;
  for (const char* name : {"appConfig", "appData", "appCache", "appLog"}) {
    auto dir = base_directory(name, identifier);
    if (!dir || !dir.value()) continue;
    dirs.push_back(paths::normalize(*dir.value()));
    if (char* real = realpath(dir.value()->c_str(), nullptr)) {
      dirs.push_back(real);
      free(real);
    }
  }
  auto inside = [&](const std::string& file) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return paths::is_inside(file, d); });
  };
  if (!paths::is_absolute(path)) return fail(refused);
  std::string named = paths::normalize(path);
  if (!inside(named)) return fail(refused);
  char* real = realpath(named.c_str(), nullptr);
  if (!real) return fail("cannot read image " + path + ": " + g_strerror(errno));
  std::string file = real;
  free(real);
  if (!inside(file)) return fail(refused);
  return file;
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

class ImagePlugin : public Plugin {
 public:
  std::string_view name() const override { return "image"; }

  bool handle(std::string_view command, Invoke& invoke) override {
    const std::string& cmd = invoke.command;
    const Body& body = invoke.body;
    ResourceTable& table = invoke.app->resources();
    if (command == "new") {
      VM_ARG(rgba, arg_bytes(cmd, body, "rgba"));
      VM_ARG(width, family::arg_required_unsigned(cmd, body, "width"));
      VM_ARG(height, family::arg_required_unsigned(cmd, body, "height"));
      if (!rgba.value()) {
        invoke.resolver.reject(invalid_arg_text(cmd, "rgba", "missing required key"));
        return true;
      }
      VM_ARG(admitted, images::admit(*width, *height, table.held_bytes()));
      uint64_t expected = *width * *height * 4;
      if (rgba.value()->size() != expected) {
        invoke.resolver.reject("the rgba bytes hold " + std::to_string(rgba.value()->size()) + " bytes, not " +
                               std::to_string(*width) + " x " + std::to_string(*height) +
                               " x 4 = " + std::to_string(expected));
        return true;
      }
      auto image = std::make_shared<Image>();
      image->width = static_cast<int>(*width);
      image->height = static_cast<int>(*height);
      image->rgba = std::move(*rgba.value());
      invoke.resolver.resolve(Json(table.add(image)));
      return true;
    }
    if (command == "from_bytes") {
      VM_ARG(bytes, arg_bytes(cmd, body, "bytes"));
      if (!bytes.value()) {
        invoke.resolver.reject(invalid_arg_text(cmd, "bytes", "missing required key"));
        return true;
      }
      const std::vector<uint8_t>& data = *bytes.value();
      size_t at = 0;
      auto read = [&](uint8_t* buffer, size_t size) -> Result<size_t> {
        size_t n = std::min(size, data.size() - at);
        std::copy_n(data.data() + at, n, buffer);
        at += n;
        return n;
      };
      VM_ARG(image, decode(read, table.held_bytes(), "", "the bytes are not an image that can be read: "));
      invoke.resolver.resolve(Json(table.add(image.value())));
      return true;
    }
    if (command == "from_path") {
      VM_ARG(path, arg_required_text(cmd, body, "path"));
      VM_ARG(file, own_file(*path, invoke.app->context().config.identifier));
      std::unique_ptr<FILE, FileCloser> opened(fopen(file->c_str(), "rbe"));
      if (!opened) {
        invoke.resolver.reject("cannot read image " + *path + ": " + g_strerror(errno));
        return true;
      }
      auto read = [&](uint8_t* buffer, size_t size) -> Result<size_t> {
        size_t n = fread(buffer, 1, size, opened.get());
        if (n == 0 && ferror(opened.get())) return fail(g_strerror(errno));
        return n;
      };
      std::string prefix = "cannot read image " + *path + ": ";
      VM_ARG(image, decode(read, table.held_bytes(), prefix, prefix));
      invoke.resolver.resolve(Json(table.add(image.value())));
      return true;
    }
    if (command == "rgba" || command == "size") {
      VM_ARG(rid, family::arg_required_unsigned(cmd, body, "rid"));
      VM_ARG(image, table.get<Image>(*rid, kImageKind));
      if (command == "rgba") {
        invoke.resolver.resolve_bytes(image.value()->rgba);
      } else {
        invoke.resolver.resolve(family::size_json(image.value()->width, image.value()->height));
      }
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> image_plugin() { return std::make_unique<ImagePlugin>(); }

}  // namespace webview
