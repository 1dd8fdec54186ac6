#include "args.hpp"

#include <simdjson.h>

namespace webview {

namespace {

// simdjson reads the text (long string arguments are the common large case);
// the value is then built as the JSON type the commands read. Non-negative
// integers become unsigned, as the JSON reader itself makes them.
Json from_element(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      Json out = Json::array();
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (simdjson::dom::element item : items) out.push_back(from_element(item));
      return out;
    }
    case simdjson::dom::element_type::OBJECT: {
      Json out = Json::object();
      simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) out[std::string(field.key)] = from_element(field.value);
      return out;
    }
    case simdjson::dom::element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      return v >= 0 ? Json(static_cast<uint64_t>(v)) : Json(v);
    }
    case simdjson::dom::element_type::UINT64: return Json(e.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE: return Json(e.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING: return Json(std::string(e.get_string().value_unsafe()));
    case simdjson::dom::element_type::BOOL: return Json(e.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE: break;
  }
  return Json();
}

}  // namespace

std::optional<Json> parse_arguments(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  auto error = parser.parse(padded).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    // Integers beyond 64 bits: the JSON reader takes them as doubles.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  if (error) return std::nullopt;
  return from_element(root);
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

Result<std::optional<bool>> arg_bool(std::string_view command, const Body& body, std::string_view key) {
  return optional_arg<bool>(command, body, key, "a boolean", [](const Json& v) -> std::optional<bool> {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  });
}

Result<std::optional<std::vector<uint8_t>>> arg_bytes(std::string_view command, const Body& body,
                                                      std::string_view key) {
  return optional_arg<std::vector<uint8_t>>(
      command, body, key, "an array of integers from 0 to 255",
      [](const Json& v) -> std::optional<std::vector<uint8_t>> {
        if (!v.is_array()) return std::nullopt;
        std::vector<uint8_t> out;
        out.reserve(v.size());
        for (const auto& b : v) {
          if (!b.is_number_unsigned() && !(b.is_number_integer() && b.get<int64_t>() >= 0)) return std::nullopt;
          if (b.get<uint64_t>() > 255) return std::nullopt;
          out.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
        }
        return out;
      });
}

Result<std::optional<std::vector<std::string>>> arg_text_list(std::string_view command, const Body& body,
                                                              std::string_view key) {
  return optional_arg<std::vector<std::string>>(command, body, key, "an array of strings",
                                                [](const Json& v) -> std::optional<std::vector<std::string>> {
                                                  if (!v.is_array()) return std::nullopt;
                                                  std::vector<std::string> out;
                                                  for (const auto& s : v) {
                                                    if (!s.is_string()) return std::nullopt;
                                                    out.push_back(s.get<std::string>());
                                                  }
                                                  return out;
                                                });
}

Result<std::optional<std::vector<uint64_t>>> arg_unsigned_list(std::string_view command, const Body& body,
                                                               std::string_view key) {
  return optional_arg<std::vector<uint64_t>>(command, body, key, "an array of unsigned integers",
                                             [](const Json& v) -> std::optional<std::vector<uint64_t>> {
                                               if (!v.is_array()) return std::nullopt;
                                               std::vector<uint64_t> out;
                                               for (const auto& n : v) {
                                                 if (n.is_number_unsigned()) {
                                                   out.push_back(n.get<uint64_t>());
                                                 } else if (n.is_number_integer() && n.get<int64_t>() >= 0) {
                                                   out.push_back(n.get<uint64_t>());
                                                 } else {
                                                   return std::nullopt;
                                                 }
                                               }
                                               return out;
                                             });
}

Result<Json> arg_json(std::string_view command, const Body& body, std::string_view key) {
  if (std::holds_alternative<std::vector<uint8_t>>(body)) return fail(invalid_arg_text(command, key, kRawBody));
  const Json* v = json_get(body, key);
  return v ? *v : Json();
}

}  // namespace webview
