// Image size checks: encoded bytes through the decoder that judges the
// declared size before any pixels exist, and the size rule against plain
// wide arithmetic. The first 24 bytes are what the open images hold and a
// width and height for the rule; the rest is the encoded image.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugins/image_decode.hpp"
#include "image_rules.hpp"

namespace {

uint64_t read_u64(const uint8_t* data) {
  uint64_t v = 0;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// The rule written out in 128 bits, where nothing can overflow.
bool admitted_by_arithmetic(uint64_t width, uint64_t height, uint64_t held) {
  using webview::images::kMaxHeldBytes;
  using webview::images::kMaxPixels;
  unsigned __int128 pixels = (unsigned __int128)width * height;
  return width != 0 && height != 0 && pixels <= kMaxPixels && (unsigned __int128)held + pixels * 4 <= kMaxHeldBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24) return 0;
  uint64_t held = read_u64(data), width = read_u64(data + 8), height = read_u64(data + 16);
  data += 24;
  size -= 24;

  // Small sides as often as large ones, so both answers come up.
  if (width & 1) width >>= 40;
  if (height & 1) height >>= 40;
  bool admitted = static_cast<bool>(webview::images::admit(width, height, held >> 32));
  if (admitted != admitted_by_arithmetic(width, height, held >> 32)) abort();

  // The decoder, fed in pieces of at most 64 KiB as files and pages feed it.
  size_t at = 0;
  auto read = [&](uint8_t* buffer, size_t room) -> webview::Result<size_t> {
    size_t n = std::min(room, size - at);
    std::memcpy(buffer, data + at, n);
    at += n;
    return n;
  };
  uint64_t held_before = held % (webview::images::kMaxHeldBytes + 1);
  auto image = webview::decode_image(read, held_before, "refused: ", "unreadable: ");
  if (image) {
    const auto& made = *image.value();
    if (!admitted_by_arithmetic(uint64_t(made.width), uint64_t(made.height), held_before)) abort();
    if (made.rgba.size() != size_t(made.width) * size_t(made.height) * 4) abort();
  }
  return 0;
}
