// "image": images made from pixels, from encoded bytes or from a file of the
// application's own, kept as resources; their pixels and size read back.
#include "image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common.hpp"
#include "plugins.hpp"

namespace webview {

GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                        image.height, image.width * 4, nullptr, nullptr));
}

namespace {

// Largest pixel count whose RGBA rows a pixbuf can address.
constexpr uint64_t kMaxPixels = INT_MAX / 4;

Result<std::shared_ptr<Image>> from_pixbuf(GdkPixbuf* source) {
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(source) ? GDK_PIXBUF(g_object_ref(source))
                                                                : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return fail("the image has a pixel format that cannot be read as RGBA");
  }
  auto image = std::make_shared<Image>();
  image->width = gdk_pixbuf_get_width(rgba.get());
  image->height = gdk_pixbuf_get_height(rgba.get());
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image->rgba.resize(size_t(image->width) * image->height * 4);
  for (int row = 0; row < image->height; ++row) {
    std::copy_n(pixels + size_t(row) * stride, size_t(image->width) * 4, image->rgba.data() + size_t(row) * image->width * 4);
  }
  return image;
}

Result<std::shared_ptr<Image>> decode(const std::vector<uint8_t>& bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
  // Closed in every case: a loader left open complains when it goes.
  GError* close_error = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &close_error : nullptr);
  GErrorPtr owned(error), owned_close(close_error);
  if (!ok || !closed) return fail("the bytes are not an image that can be read: " + error_text(error ? error : close_error));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("the bytes are not an image that can be read: no image in them");
  return from_pixbuf(pixbuf);
}

// Pages name a file only inside the application's own directories: an image
// of anywhere else on disk is the user's, not the page's, to hand over.
Result<std::string> own_file(const std::string& path, const std::string& identifier) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return fail("cannot read image " + path + ": " + g_strerror(errno));
  std::string file = real;
  free(real);
  for (const char* name : {"appConfig", "appData", "appCache", "appLog"}) {
    auto dir = base_directory(name, identifier);
    if (!dir || !dir.value()) continue;
    char* base = realpath(dir.value()->c_str(), nullptr);
    if (!base) continue;
    std::string prefix = std::string(base) + "/";
    free(base);
    if (file.starts_with(prefix)) return file;
  }
  return fail("cannot read image " + path + ": only files in the application's own directories can be read");
}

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
      std::string dims = std::to_string(*width) + " x " + std::to_string(*height);
      if (*width == 0 || *height == 0) {
        invoke.resolver.reject("image size " + dims + " is empty");
        return true;
      }
      if (*width > kMaxPixels || *height > kMaxPixels || *width * *height > kMaxPixels) {
        invoke.resolver.reject("image size " + dims + " is too large");
        return true;
      }
      uint64_t expected = *width * *height * 4;
      if (rgba.value()->size() != expected) {
        invoke.resolver.reject("the rgba bytes hold " + std::to_string(rgba.value()->size()) + " bytes, not " +
                               dims + " x 4 = " + std::to_string(expected));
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
      VM_ARG(image, decode(*bytes.value()));
      invoke.resolver.resolve(Json(table.add(image.value())));
      return true;
    }
    if (command == "from_path") {
      VM_ARG(path, arg_required_text(cmd, body, "path"));
      VM_ARG(file, own_file(*path, invoke.app->context().config.identifier));
      GError* error = nullptr;
      GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file->c_str(), &error));
      GErrorPtr owned(error);
      if (!pixbuf) {
        invoke.resolver.reject("cannot read image " + *path + ": " + error_text(error));
        return true;
      }
      VM_ARG(image, from_pixbuf(pixbuf.get()));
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
