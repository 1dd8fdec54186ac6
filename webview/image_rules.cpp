#include "image_rules.hpp"

#include <string>

namespace webview::images {

Status admit(uint64_t width, uint64_t height, uint64_t held) {
  std::string size = "image size " + std::to_string(width) + " x " + std::to_string(height);
  if (width == 0 || height == 0) return fail(size + " is empty");
  // Each side first, so that the product cannot overflow.
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels) {
    return fail(size + " is more than the " + std::to_string(kMaxPixels) + " pixels an image may have");
  }
  uint64_t bytes = width * height * 4;
  if (held > kMaxHeldBytes || bytes > kMaxHeldBytes - held) {
    return fail(size + " does not fit beside the open images, which hold " + std::to_string(held) + " of their " +
                std::to_string(kMaxHeldBytes) + " bytes; close some first");
  }
  return success();
}

}  // namespace webview::images
