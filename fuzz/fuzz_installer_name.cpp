// The file name a page gives a download: what passes is a plain name of the
// kept bytes with an installer ending, and passes again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download_rules.hpp"

namespace {

bool kept(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto checked = vamro::check_installer_name(name);
  if (!checked) {
    const std::string& why = checked.error();
    if (why != "bad installer name" && why != "unsupported installer kind") abort();
    return 0;
  }
  const std::string& safe = *checked;
  if (safe.empty() || safe.size() > 128 || safe.front() == '.' || safe.back() == '.') abort();
  for (char c : safe) {
    if (!kept(c)) abort();
  }
  const std::string lower = vamro::ascii_lower(safe);
  if (!lower.ends_with(".exe") && !lower.ends_with(".msi") && !lower.ends_with(".appimage") &&
      !lower.ends_with(".deb")) {
    abort();
  }
  auto again = vamro::check_installer_name(safe);
  if (!again || *again != safe) abort();
  return 0;
}
