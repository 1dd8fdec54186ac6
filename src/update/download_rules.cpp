#include "update/download_rules.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "text.hpp"

namespace vamro {

namespace {

constexpr size_t kMaxNameBytes = 128;

bool name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == '_';
}

// Values 0-63 for the alphabet; the marks below for everything else.
constexpr uint8_t kBad = 0x80, kSkip = 0x81, kEnd = 0x82;

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<uint8_t>(i);
    t['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
  t['='] = kEnd;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table();

// The same values already in place within a group of four (value << 18, << 12,
// << 6, << 0), with a bit above the 24 data bits for anything else, so that a
// group costs four loads, three ORs and one test.
constexpr uint32_t kNotPlain = 1u << 24;
constexpr std::array<uint32_t, 256> make_shifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kTable[c] < 64 ? uint32_t(kTable[c]) << shift : kNotPlain;
  return t;
}
constexpr std::array<uint32_t, 256> kAt18 = make_shifted(18), kAt12 = make_shifted(12), kAt6 = make_shifted(6),
                                     kAt0 = make_shifted(0);

}  // namespace

webview::Result<std::string> check_installer_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  std::string kept;
  for (char c : last) {
    if (name_char(c)) kept += c;
  }
  size_t first = kept.find_first_not_of('.');
  if (first == std::string::npos) return webview::fail("bad installer name");
  kept = kept.substr(first, kept.find_last_not_of('.') - first + 1);
  if (kept.size() > kMaxNameBytes) return webview::fail("bad installer name");
  std::string lower = text::ascii_lower(kept);
  for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"}) {
    if (lower.ends_with(suffix)) return kept;
  }
  return webview::fail("unsupported installer kind");
}

webview::Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  std::vector<uint8_t> out(n / 4 * 3 + 3);
  uint8_t* o = out.data();
  size_t i = 0;
  uint32_t acc = 0;
  int bits = 0;
  while (i < n) {
    // Whole groups of four plain characters, while the accumulator is empty.
    if (bits == 0) {
      while (i + 4 <= n) {
        uint32_t v = kAt18[in[i]] | kAt12[in[i + 1]] | kAt6[in[i + 2]] | kAt0[in[i + 3]];
        if (v & kNotPlain) break;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
        o += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    uint8_t t = kTable[in[i++]];
    if (t < 64) {
      acc = acc << 6 | t;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *o++ = static_cast<uint8_t>(acc >> bits);
        acc &= (1u << bits) - 1;
      }
    } else if (t == kSkip) {
      continue;
    } else if (t == kEnd) {
      break;
    } else {
      return webview::fail("bad base64");
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

int32_t update_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  double p = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<int32_t>(std::min(p, 100.0));
}

std::string update_progress_json(uint64_t received, uint64_t total, int32_t percent) {
  char text[96];
  std::snprintf(text, sizeof text, "{\"received\":%llu,\"total\":%llu,\"percent\":%d}",
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(total), percent);
  return text;
}

}  // namespace vamro
