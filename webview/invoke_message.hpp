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

// The call of a request to the call scheme: the key and the command name
// from its address, the bytes as they came.
Result<InvokeMessage> decode_invoke_request(std::string_view given_key, std::string_view command,
                                            std::vector<uint8_t> body, std::string_view key);

}  // namespace webview
