#pragma once
// Encoded image bytes (PNG, JPEG, whatever gdk-pixbuf reads) to an image.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image.hpp"
#include "result.hpp"

namespace webview {

// Feeds the loader piece by piece from read(buffer, size), which answers how
// many bytes it gave (0 at the end) or a failure. The declared size is judged
// as soon as the loader knows it, before it makes room for the pixels: an
// image a few kilobytes long can declare gigabytes of them. held is what the
// open images hold already.
// A refused size and a pixel format it cannot keep fail with refused_prefix
// in front, other failures with unreadable_prefix.
Result<std::shared_ptr<Image>> decode_image(const std::function<Result<size_t>(uint8_t*, size_t)>& read, uint64_t held,
                                            const std::string& refused_prefix, const std::string& unreadable_prefix);

}  // namespace webview
