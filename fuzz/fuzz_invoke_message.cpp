// The page's invoke message: any text is a call or a refusal; a call names
// its command and carries a JSON value or the raw bytes of its body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "invoke_message.hpp"

namespace {
constexpr std::string_view kKey = "k3y";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Half the inputs carry the key, so that the reader gets past it.
  std::string message = (size && (data[0] & 1)) ? std::string(kKey) + std::string(text.substr(1)) : std::string(text);
  auto call = webview::decode_invoke_message(message, kKey);
  if (!call) {
    if (!call.error().starts_with("invoke refused: ")) abort();
    return 0;
  }
  if (!message.starts_with(kKey)) abort();
  const char kind = message[kKey.size()];
  const bool raw = std::holds_alternative<std::vector<uint8_t>>(call->body);
  if ((kind == 'b') != raw) abort();
  if (!raw) (void)std::get<webview::Json>(call->body).dump(-1, ' ', false, webview::Json::error_handler_t::replace);
  return 0;
}
