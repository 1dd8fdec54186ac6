#pragma once
// How large the images pages make may be. An image is kept as RGBA, four
// bytes a pixel, for as long as the page keeps it open; icons and menu
// pictures are far below these sizes.
#include <cstdint>

#include "result.hpp"

namespace webview::images {

// 32 Mi pixels, for example 8192 x 4096: 128 MiB as RGBA.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 25;
// What the open images may hold together: two of the largest.
inline constexpr uint64_t kMaxHeldBytes = uint64_t(256) << 20;

// Whether an image of width x height may be made while the open images hold
// held bytes; the failure says why not.
Status admit(uint64_t width, uint64_t height, uint64_t held);

}  // namespace webview::images
