// Build-time tool: writes the square application picture at each icon size
// the icon theme looks for, as DIR/<size>.png.
//
//   vamro-scale-icon PICTURE DIR SIZE...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed load or scale never reaches
// g_object_unref.
struct Unref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

struct FreeError {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, FreeError>;

// Returns the exit status, so main can report and leave in one statement.
int fail(const std::string& text) {
  std::fprintf(stderr, "vamro-scale-icon: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program's name, so 4 means a picture, a directory and at least one size.
  if (argc < 4) return fail("usage: vamro-scale-icon PICTURE DIR SIZE...");
  GError* raw = nullptr;
  Pixbuf picture(gdk_pixbuf_new_from_file(argv[1], &raw));
  Error error(raw);
  // GdkPixbuf sets the error whenever it returns no picture, so error is not null here.
  if (!picture) return fail(std::string(argv[1]) + ": " + error->message);
  const int width = gdk_pixbuf_get_width(picture.get());
  if (width != gdk_pixbuf_get_height(picture.get())) return fail(std::string(argv[1]) + " is not square");
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    // An empty argument also leaves end at a terminator, hence its own test. The upper bound
    // refuses enlargement and also catches LONG_MAX from an overflow, so the int casts below lose
    // nothing.
    if (*argv[i] == '\0' || *end != '\0' || size < 1 || size > width) {
      return fail(std::string("bad size ") + argv[i] + ": the picture is " + std::to_string(width) + " pixels wide");
    }
    // Reduction integrates over each target pixel's area.
    Pixbuf scaled(gdk_pixbuf_scale_simple(picture.get(), int(size), int(size), GDK_INTERP_BILINEAR));
    if (!scaled) return fail("out of memory");
    // The name takes the argument as typed: "048" scales to 48 pixels but is written as 048.png.
    const std::string out = std::string(argv[2]) + "/" + argv[i] + ".png";
    raw = nullptr;
    if (!gdk_pixbuf_save(scaled.get(), out.c_str(), "png", &raw, nullptr)) {
      error.reset(raw);
      return fail(out + ": " + error->message);
    }
  }
  return 0;
}
