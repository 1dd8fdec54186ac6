// The chunk decoder against GLib's: the same bytes for every text both read
// as base64, and a refusal of any byte GLib would skip without a word.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "download_rules.hpp"

namespace {

bool alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
bool blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Text that GLib reads as base64 the way the decoder does: alphabet only,
// groups of four, at most two "=" at the very end.
bool glib_reads_the_same(std::string_view s) {
  size_t pad = 0;
  while (pad < s.size() && pad < 2 && s[s.size() - 1 - pad] == '=') ++pad;
  if (s.size() % 4 != 0) return false;
  for (size_t i = 0; i + pad < s.size(); ++i) {
    if (!alphabet(s[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as bytes: GLib's encoding of them decodes back to them.
  gchar* encoded = g_base64_encode(data, size);
  auto round = vamro::decode_base64(encoded);
  g_free(encoded);
  if (!round || round->size() != size || (size && memcmp(round->data(), data, size) != 0)) abort();

  // The input as text. The first "=" ends it; before that, a byte outside
  // the alphabet and the blanks is refused.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = vamro::decode_base64(text);
  bool foreign = false;
  std::string bare;
  for (char c : text) {
    if (blank(c)) continue;
    if (!alphabet(c) && c != '=' && bare.find('=') == std::string::npos) foreign = true;
    bare += c;
  }
  if (foreign) {
    if (ours) abort();
    return 0;
  }
  if (!glib_reads_the_same(bare)) return 0;
  if (!ours) abort();
  gsize n = 0;
  guchar* theirs = g_base64_decode(bare.c_str(), &n);
  bool same = n == ours->size() && (n == 0 || memcmp(theirs, ours->data(), n) == 0);
  g_free(theirs);
  if (!same) abort();
  return 0;
}
