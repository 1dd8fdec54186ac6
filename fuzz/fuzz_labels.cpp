// Label rules: the permission glob against a plain dynamic-programming
// matcher, and the label a page's window gets.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl.hpp"
#include "app.hpp"
#include "window_commands.hpp"

namespace {

bool reference_glob(std::string_view p, std::string_view t) {
  // row[j]: p[0..i) matches t[0..j)
  std::vector<char> row(t.size() + 1, 0), next(t.size() + 1, 0);
  row[0] = 1;
  for (size_t i = 0; i < p.size(); ++i) {
    next.assign(t.size() + 1, 0);
    for (size_t j = 0; j <= t.size(); ++j) {
      if (p[i] == '*') {
        next[j] = row[j] || (j > 0 && next[j - 1]);
      } else {
        next[j] = j > 0 && row[j - 1] && p[i] == t[j - 1];
      }
    }
    row.swap(next);
  }
  return row[t.size()];
}

bool label_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % size;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view pattern = rest.substr(0, std::min(cut, rest.size()));
  std::string_view text = rest.substr(pattern.size());
  if (webview::glob_match(pattern, text) != reference_glob(pattern, text)) abort();

  const std::string label = vamro::secondary_window_label(std::string(rest));
  if (label.empty() || label.size() > vamro::kMaxWindowLabel) abort();
  for (char c : label) {
    if (!label_char(c)) abort();
  }
  // It passes the layer's label rule and is its own label again.
  if (!webview::valid_event_name(label) || vamro::secondary_window_label(label) != label) abort();
  return 0;
}
