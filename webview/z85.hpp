#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace webview {

// Z85: every four bytes, read big-endian, become five base-85 digits. The
// input length must be a multiple of four.
std::optional<std::string> z85_encode(std::span<const uint8_t> bytes);

}  // namespace webview
