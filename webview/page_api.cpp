/*
 * Makes the random invoke key and writes it, with the global API switch, into the page script by
 * replacing placeholder words.
 */
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app.hpp"
#include "z85.hpp"

namespace webview {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contained the placeholder
  // would not be replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Result<std::string> make_invoke_key() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random source failed: ") + std::strerror(errno));
    }
    // getrandom may deliver fewer bytes than asked; the loop goes on from got.
    got += static_cast<size_t>(n);
  }
  // Z85 writes four bytes as five characters, so these 16 bytes become a 20-character key.
  return *z85_encode(bytes);
}

std::string render_page_api(const std::string& script, const std::string& key, bool global_api) {
  std::string text = replace_all(script, "__VM_INVOKE_KEY__", key);
  return replace_all(std::move(text), "__VM_GLOBAL_API__", global_api ? "true" : "false");
}

}  // namespace webview
