#pragma once
// The layer's text rules. UTF-8 checks and repair, one way for the whole layer: ICU's reading of a
// sequence (no overlong forms, no surrogates, nothing past U+10FFFF; U+0000 is
// a character like any other). GLib's g_utf8_validate and g_utf8_make_valid
// refuse U+0000 and replace an ill-formed sequence byte by byte, which is not
// what a page was answered before.
#include <optional>
#include <string>
#include <string_view>

namespace webview {

// Whether text is well-formed UTF-8.
bool is_utf8(std::string_view text);

// Text with each maximal ill-formed part made one U+FFFD; none when the text
// is well-formed already, which is the common case.
std::optional<std::string> repaired_utf8(std::string_view text);

// The same, always as a text: bytes from the system (file names) shown to a
// page.
std::string lossy_text(std::string_view bytes);

// ASCII letters lower-cased, every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace webview
