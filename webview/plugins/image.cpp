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
#include "image_decode.hpp"
#include "image_rules.hpp"
#include "path_rules.hpp"
#include "plugins.hpp"

namespace webview {

GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
  // Eight bits per sample with alpha, so a row is width * 4 bytes with no padding. The null
  // destroy function means that the pixbuf does not free the pixels, which stay the property of
  // the image's vector.
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                        image.height, image.width * 4, nullptr, nullptr));
}

namespace {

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
    // A directory that fails or that this system lacks is skipped, which narrows what can be read
    // instead of failing the call.
    if (!dir || !dir.value()) continue;
    dirs.push_back(paths::normalize(*dir.value()));
    // The resolved form is kept beside the named one because the file is compared again after its
    // own links are followed. If the configuration directory is itself a link, the resolved file
    // lies below the link's target, not below the name. A directory that does not exist yet adds
    // its named form alone.
    if (char* real = realpath(dir.value()->c_str(), nullptr)) {
      dirs.push_back(real);
      free(real);
    }
  }
  auto inside = [&](const std::string& file) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return paths::is_inside(file, d); });
  };
  if (!paths::is_absolute(path)) return fail(refused);
  // Folding ".." comes before the comparison: "/d/app/../x" becomes "/d/x" and so does not count
  // as inside "/d/app".
  std::string named = paths::normalize(path);
  if (!inside(named)) return fail(refused);
  char* real = realpath(named.c_str(), nullptr);
  if (!real) return fail("cannot read image " + path + ": " + g_strerror(errno));
  std::string file = real;
  free(real);
  if (!inside(file)) return fail(refused);
  // The caller gets the resolved path to open, while messages keep the path as the page wrote it.
  return file;
}

// Lets a unique_ptr close the file on every way out of from_path, the hidden returns in VM_ARG
// included.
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
      // The size is judged before the product below is taken from it and before the pixels are
      // stored in the table.
      VM_ARG(admitted, images::admit(*width, *height, table.held_bytes()));
      uint64_t expected = *width * *height * 4;
      // The length must match exactly, as later readers take width * 4 bytes for each row without
      // checking: a 2 x 3 image needs 24 bytes, and 23 or 25 are refused.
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
        // at does not pass data.size(), so the subtraction cannot wrap. With the decoder's buffer
        // of 65536 bytes, 100000 bytes arrive as 65536, then 34464, then 0, which marks the end.
        size_t n = std::min(size, data.size() - at);
        std::copy_n(data.data() + at, n, buffer);
        at += n;
        return n;
      };
      VM_ARG(image, decode_image(read, table.held_bytes(), "", "the bytes are not an image that can be read: "));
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
        // Zero bytes can mean the end or an error, and ferror tells them apart. Bytes read before
        // an error are handed on first.
        if (n == 0 && ferror(opened.get())) return fail(g_strerror(errno));
        return n;
      };
      std::string prefix = "cannot read image " + *path + ": ";
      VM_ARG(image, decode_image(read, table.held_bytes(), prefix, prefix));
      invoke.resolver.resolve(Json(table.add(image.value())));
      return true;
    }
    if (command == "rgba" || command == "size") {
      VM_ARG(rid, family::arg_required_unsigned(cmd, body, "rid"));
      VM_ARG(image, table.get<Image>(*rid, kImageKind));
      if (command == "rgba") {
        // Pixels are answered as raw bytes, not as a JSON value.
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
