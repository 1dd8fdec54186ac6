#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

namespace vamro::text {

namespace {

// White_Space among ASCII: tab to carriage return, and space. ASCII is
// answered here, so that ICU's property code and tables are only paged in
// for other text.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length in bytes of the White_Space character that starts at i, or 0.
size_t space_at(std::string_view s, size_t i) {
  if (auto b = static_cast<unsigned char>(s[i]); b < 0x80) return ascii_space(b) ? 1 : 0;
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  return (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) ? static_cast<size_t>(pos) - i : 0;
}

// Length in bytes of the White_Space character that ends just before end, or 0.
size_t space_before(std::string_view s, size_t end) {
  if (auto b = static_cast<unsigned char>(s[end - 1]); b < 0x80) return ascii_space(b) ? 1 : 0;
  int32_t pos = static_cast<int32_t>(end);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
  return (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) ? end - static_cast<size_t>(pos) : 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_persian_language(std::string_view tag) {
  std::string_view t = trim(tag);
  if (t.empty()) return false;
  std::string primary = ascii_lower(t.substr(0, t.find_first_of("-_.@")));
  constexpr std::array<std::string_view, 5> codes{"fa", "fas", "per", "pes", "prs"};
  for (auto code : codes) {
    if (primary == code) return true;
  }
  return false;
}

}  // namespace vamro::text
