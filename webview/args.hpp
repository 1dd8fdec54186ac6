#pragma once
// Reading a command's named arguments from the page's arguments body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace webview {

using Json = nlohmann::json;

// A JSON value (normally an object), or raw bytes that are not JSON.
using Body = std::variant<Json, std::vector<uint8_t>>;

// How deeply arrays and objects may nest in a page call's arguments (the
// outermost one is level 1). Deeper texts are refused when they are read, so
// nothing that copies or writes the value later recurses further.
inline constexpr size_t kMaxArgumentDepth = 1024;

// The arguments text of a page call as a JSON value; none when it is not JSON
// or nests deeper than kMaxArgumentDepth.
std::optional<Json> parse_arguments(std::string_view text);

// The failure text for an argument: names the key, the command and the reason.
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reason);

// The value under key, or none (also when the body is not a JSON object).
const Json* json_get(const Body& body, std::string_view key);

Result<std::string> arg_required_text(std::string_view command, const Body& body, std::string_view key);
Result<std::optional<std::string>> arg_text(std::string_view command, const Body& body, std::string_view key);
Result<std::optional<double>> arg_number(std::string_view command, const Body& body, std::string_view key);
Result<std::optional<uint64_t>> arg_unsigned(std::string_view command, const Body& body, std::string_view key);
Result<std::optional<bool>> arg_bool(std::string_view command, const Body& body, std::string_view key);
// An array of integers from 0 to 255.
Result<std::optional<std::vector<uint8_t>>> arg_bytes(std::string_view command, const Body& body, std::string_view key);
Result<std::optional<std::vector<std::string>>> arg_text_list(std::string_view command, const Body& body,
                                                              std::string_view key);
Result<std::optional<std::vector<uint64_t>>> arg_unsigned_list(std::string_view command, const Body& body,
                                                               std::string_view key);
// Any JSON value; absent reads as null.
Result<Json> arg_json(std::string_view command, const Body& body, std::string_view key);

}  // namespace webview
