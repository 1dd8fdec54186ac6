/*
 * Turns the wire form of a page call into a command name and a body, or a refusal text. Both entry
 * points compare the invoke key before they look at anything else. A string message is then cut
 * from left to right: key, kind letter, name literal, payload; a request arrives already split and
 * keeps its bytes as they are.
 */
#include "invoke_message.hpp"

#include <glib.h>

#include <unicode/utf8.h>

#include <optional>
#include <vector>

namespace webview {

namespace {

// Compares without leaking where the first difference is.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length, with no early exit, so the time taken does not
  // depend on where the keys differ.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Undoes the one-code-point-per-byte writing: the UTF-8 pair 0xC3 0xA9 is code point 0xE9 and
// becomes that single byte.
std::optional<std::vector<uint8_t>> bytes_of(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT gives a negative value for malformed UTF-8; a code point above 0xFF fits no byte.
    // Either refuses the whole body.
    if (c < 0 || c > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

// The length of the JSON string literal at the start of text, or 0.
size_t json_string_length(std::string_view text) {
  if (text.empty() || text[0] != '"') return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so an escaped quote does not end the literal: "a\"b" has
      // length 6.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

}  // namespace

Result<InvokeMessage> decode_invoke_message(std::string_view message, std::string_view key) {
  // The size test comes first and counts the kind letter too, which keeps the substr and the read
  // of message[key.size()] in range.
  if (message.size() < key.size() + 1 || !same_key(message.substr(0, key.size()), key)) {
    return fail("invoke refused: the message carries no valid invoke key");
  }
  char kind = message[key.size()];
  if (kind != 'a' && kind != 'b') return fail("invoke refused: not an invoke message");
  std::string_view rest = message.substr(key.size() + 1);
  size_t name_length = json_string_length(rest);
  // Parsing with exceptions off yields a discarded value for a bad literal, which is not a string
  // and so falls to the same refusal as a missing name.
  Json name = name_length ? Json::parse(rest.substr(0, name_length), nullptr, false) : Json();
  if (!name.is_string()) return fail("invoke refused: no command name");
  std::string_view payload = rest.substr(name_length);
  InvokeMessage call{name.get<std::string>(), Json::object()};
  if (kind == 'a') {
    auto parsed = parse_arguments(payload);
    if (!parsed) return fail("invoke refused: the arguments are not JSON");
    call.body = std::move(*parsed);
  } else {
    auto bytes = bytes_of(payload);
    if (!bytes) return fail("invoke refused: malformed raw body");
    call.body = std::move(*bytes);
  }
  return call;
}

Result<InvokeMessage> decode_invoke_request(std::string_view given_key, std::string_view command,
                                            std::vector<uint8_t> body, std::string_view key) {
  if (!same_key(given_key, key)) return fail("invoke refused: the message carries no valid invoke key");
  // This name never passes through the JSON parser, so its UTF-8 is checked here. With a length
  // given, GLib also refuses a NUL byte.
  if (command.empty() || !g_utf8_validate(command.data(), static_cast<gssize>(command.size()), nullptr)) {
    return fail("invoke refused: no command name");
  }
  return InvokeMessage{std::string(command), std::move(body)};
}

}  // namespace webview
