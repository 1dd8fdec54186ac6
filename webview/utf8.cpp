/*
 * Finds ill-formed byte ranges with one ICU-based scan that both the check and the repair drive
 * through a callback. The repair allocates nothing until the first bad range turns up, so
 * well-formed text costs a scan alone. Lower-casing stands apart.
 */
#include "utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace webview {

namespace {

// Calls ill_formed(start, end) for each ill-formed part, in order; stops
// early when it answers false.
template <class F>
void each_ill_formed(std::string_view text, F ill_formed) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t at = i;
    UChar32 c;
    // U8_NEXT moves i past the character or the bad part and makes c negative for the latter, so
    // at..i is the bad range.
    U8_NEXT(s, i, n, c);
    if (c < 0 && !ill_formed(size_t(at), size_t(i))) return;
  }
}

}  // namespace

bool is_utf8(std::string_view text) {
  bool ok = true;
  // The assignment itself yields false, which ends the scan at the first bad part.
  each_ill_formed(text, [&](size_t, size_t) { return ok = false; });
  return ok;
}

std::optional<std::string> repaired_utf8(std::string_view text) {
  std::optional<std::string> out;
  size_t copied = 0;
  each_ill_formed(text, [&](size_t start, size_t end) {
    if (!out) out.emplace().reserve(text.size() + 16);
    // For "a\xffb" this adds "a", then U+FFFD; copied becomes 2 and "b" follows after the scan.
    out->append(text, copied, start - copied);
    *out += "\xef\xbf\xbd";
    copied = end;
    return true;
  });
  if (out) out->append(text, copied, std::string_view::npos);
  return out;
}

std::string lossy_text(std::string_view bytes) {
  auto repaired = repaired_utf8(bytes);
  return repaired ? std::move(*repaired) : std::string(bytes);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace webview
