#pragma once
// Text rules shared by the platform's desktop programs.
#include <string>
#include <string_view>

namespace vamro::text {

// Removes Unicode White_Space characters at both ends of UTF-8 text.
std::string_view trim(std::string_view s);

// Whether the bytes are well-formed UTF-8 (a NUL byte is a character).
bool is_valid_utf8(std::string_view s);

// ASCII letters lower-cased, everything else as it is.
std::string ascii_lower(std::string_view text);

// Whether a language tag ("fa_IR.UTF-8", "pes", "fa-IR") names Persian.
bool is_persian_language(std::string_view tag);

}  // namespace vamro::text
