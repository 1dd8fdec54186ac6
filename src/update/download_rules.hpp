#pragma once
// Pure rules of the download slots: the file name a page may use, the chunk
// decoder, and the update progress payload.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace vamro {

// The part after the last '/' or '\', only [0-9A-Za-z._-] kept, dots trimmed
// at both ends; 1 to 128 bytes and ending (in any case) with ".exe", ".msi",
// ".appimage" or ".deb". Fails with "bad installer name" or "unsupported
// installer kind".
webview::Result<std::string> check_installer_name(std::string_view name);

// Standard alphabet; tab, LF, CR and space skipped anywhere; the first '='
// ends the input; leftover bits dropped. Any other byte: "bad base64".
webview::Result<std::vector<uint8_t>> decode_base64(std::string_view text);

// -1 without a total; otherwise received/total as a rounded percentage,
// halves away from zero, at most 100.
int32_t update_percent(uint64_t received, uint64_t total);

// {"received":R,"total":T,"percent":P}, in that order, no blanks.
std::string update_progress_json(uint64_t received, uint64_t total, int32_t percent);

}  // namespace vamro
