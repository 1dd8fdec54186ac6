#pragma once
// The page API's message for one call, as the page writes it: one string of
// the invoke key, "a" or "b", the command name as a JSON string, then the
// arguments as JSON text ("a") or a raw body of one code point per byte ("b").
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "result.hpp"

namespace webview {

struct InvokeMessage {
  std::string command;
  Body body;
};

// The call in a message (UTF-8), or the refusal text.
Result<InvokeMessage> decode_invoke_message(std::string_view message, std::string_view key);

// The call in the body of a request to the call scheme: the same key, "b"
// and name, then the raw bytes as they are (not one code point per byte).
Result<InvokeMessage> decode_invoke_request(std::vector<uint8_t> request, std::string_view key);

}  // namespace webview
