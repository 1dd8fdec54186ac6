// The argument reader: simdjson into the value the commands read. On every
// text that the JSON library also accepts, both give the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = webview::parse_arguments(text);
  if (!ours) return 0;
  auto theirs = webview::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (theirs.is_discarded()) return 0;
  if (*ours != theirs) abort();
  return 0;
}
