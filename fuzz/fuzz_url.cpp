// The address reader against its own written-back form: what it accepts it
// must read back the same way, and a host it gives is one the host rules keep.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = webview::parse_url(text);
  if (webview::url_host(text) != (first ? first->host : std::nullopt)) abort();
  if (!first) return 0;
  const std::string written = first->href();
  auto again = webview::parse_url(written);
  if (!again) abort();
  if (again->scheme != first->scheme || again->host != first->host || again->port != first->port ||
      again->path != first->path || again->query != first->query || again->fragment != first->fragment) {
    abort();
  }
  if (again->href() != written) abort();
  const std::string& scheme = first->scheme;
  const bool web = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  if (web && first->host) {
    for (char c : *first->host) {
      if (c >= 'A' && c <= 'Z') abort();  // hosts come back in lower case
    }
  }
  return 0;
}
