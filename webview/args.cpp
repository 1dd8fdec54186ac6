#include "args.hpp"

namespace webview {

std::optional<Json> parse_arguments(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

namespace {

constexpr std::string_view kRawBody = "the arguments are a raw body, not a JSON object";

std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

// Reads an optional argument with check; none when absent or null.
template <class T, class Check>
Result<std::optional<T>> optional_arg(std::string_view command, const Body& body, std::string_view key,
                                      std::string_view expected, Check check) {
  if (std::holds_alternative<std::vector<uint8_t>>(body)) return fail(invalid_arg_text(command, key, kRawBody));
  const Json* v = json_get(body, key);
  if (!v || v->is_null()) return std::optional<T>();
  std::optional<T> value = check(*v);
  if (!value) {
    return fail(invalid_arg_text(command, key,
                                 "invalid type: " + kind_of(*v) + ", expected " + std::string(expected)));
  }
  return value;
}

}  // namespace

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

const Json* json_get(const Body& body, std::string_view key) {
  const Json* object = std::get_if<Json>(&body);
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

Result<std::string> arg_required_text(std::string_view command, const Body& body, std::string_view key) {
  auto v = arg_text(command, body, key);
  if (!v) return std::move(v).take_error();
  if (!v.value()) return fail(invalid_arg_text(command, key, "missing required key"));
  return std::move(*v.value());
}

Result<std::optional<std::string>> arg_text(std::string_view command, const Body& body, std::string_view key) {
  return optional_arg<std::string>(command, body, key, "a string", [](const Json& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  });
}

Result<std::optional<double>> arg_number(std::string_view command, const Body& body, std::string_view key) {
  return optional_arg<double>(command, body, key, "a number", [](const Json& v) -> std::optional<double> {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  });
}

Result<std::optional<uint64_t>> arg_unsigned(std::string_view command, const Body& body, std::string_view key) {
  return optional_arg<uint64_t>(command, body, key, "an unsigned integer from 0 to 2^64-1",
                                [](const Json& v) -> std::optional<uint64_t> {
                                  if (v.is_number_unsigned()) return v.get<uint64_t>();
                                  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<uint64_t>();
                                  return std::nullopt;
                                });
}

Result<Json> arg_json(std::string_view command, const Body& body, std::string_view key) {
  if (std::holds_alternative<std::vector<uint8_t>>(body)) return fail(invalid_arg_text(command, key, kRawBody));
  const Json* v = json_get(body, key);
  return v ? *v : Json();
}

}  // namespace webview
