/*
 * Turns the JSON text of a call into a value, then reads single arguments out of it by key and
 * type. parse_arguments uses simdjson and hands the text to the JSON library when simdjson reports
 * a number error; both paths apply the same depth limit. The typed readers build on optional_arg,
 * which finds the key through json_get and separates three outcomes: an error text, no value, or a
 * value. Nothing is kept between calls.
 */
#include "args.hpp"

#include <simdjson.h>

namespace webview {

namespace {

// simdjson reads the text (long string arguments are the common large case);
// the value is then built as the JSON type the commands read. Non-negative
// integers become unsigned, as the JSON reader itself makes them. depth is
// the level of e (the outermost value is level 1); the parser's own depth
// limit bounds the recursion, and this one refuses what lies deeper than
// kMaxArgumentDepth, which the parser counts differently (an empty array or
// object does not count for it).
bool from_element(simdjson::dom::element e, size_t depth, Json& out) {
  // The switch has settled the type, which is what makes the value_unsafe reads below valid. False
  // means too deep and may leave out half filled, so the caller must drop it.
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      // Only arrays and objects are measured. With a limit of 2, [[1]] passes although the number
      // sits at level 3, while [[[]]] is refused.
      if (depth > kMaxArgumentDepth) return false;
      out = Json::array();
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (simdjson::dom::element item : items) {
        Json value;
        if (!from_element(item, depth + 1, value)) return false;
        out.push_back(std::move(value));
      }
      return true;
    }
    case simdjson::dom::element_type::OBJECT: {
      if (depth > kMaxArgumentDepth) return false;
      out = Json::object();
      simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) {
        // The member is created first and filled in place. Each successful branch assigns out
        // afresh, so the last of several equal keys wins.
        if (!from_element(field.value, depth + 1, out[std::string(field.key)])) return false;
      }
      return true;
    }
    case simdjson::dom::element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      // simdjson reports any integer that fits a signed 64-bit value as INT64, so 5 arrives here
      // and is stored unsigned, while -5 stays signed.
      out = v >= 0 ? Json(static_cast<uint64_t>(v)) : Json(v);
      return true;
    }
    // Reached for integers above 2^63-1, such as 9223372036854775808.
    case simdjson::dom::element_type::UINT64: out = e.get_uint64().value_unsafe(); return true;
    case simdjson::dom::element_type::DOUBLE: out = e.get_double().value_unsafe(); return true;
    case simdjson::dom::element_type::STRING: out = std::string(e.get_string().value_unsafe()); return true;
    case simdjson::dom::element_type::BOOL: out = e.get_bool().value_unsafe(); return true;
    case simdjson::dom::element_type::NULL_VALUE: break;
  }
  out = Json();
  return true;
}

// The JSON library's reader, which takes integers beyond 64 bits as doubles.
// It reads without recursion; the depth of each array and object is checked
// as it starts, and once one lies too deep everything is dropped.
std::optional<Json> parse_with_json_library(std::string_view text) {
  // Returning false from the callback only discards values and is not a parse error. The flag
  // tells a refused text from one that was read in full.
  bool too_deep = false;
  Json parsed = Json::parse(
      text,
      [&too_deep](int depth, Json::parse_event_t event, Json&) {
        // depth: how many arrays and objects enclose the one that starts.
        bool starts = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // The outermost array or object starts with depth 0, so this depth is one less than the
        // level in from_element, and >= here refuses the same nesting as > there.
        if (starts && static_cast<size_t>(depth) >= kMaxArgumentDepth) too_deep = true;
        return !too_deep;
      },
      false);
  // With exceptions turned off, a syntax error shows as a discarded value.
  if (too_deep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<Json> parse_arguments(std::string_view text) {
  // Elements point into the parser's memory, so it must live until from_element has copied
  // everything out.
  simdjson::dom::parser parser;
  // simdjson may read a little past the end of its input, so the text is copied into a buffer with
  // padding.
  simdjson::padded_string padded(text);
  // The parser refuses a non-empty array or object at its own depth setting,
  // so that is one above the limit, which from_element then applies.
  if (parser.allocate(padded.size(), kMaxArgumentDepth + 1)) return std::nullopt;
  simdjson::dom::element root;
  auto error = parser.parse(padded).get(root);
  // The second reader starts again from the original text and decides alone; nothing simdjson has
  // read is used. An integer such as 18446744073709551616 thus arrives as a double.
  if (error == simdjson::NUMBER_ERROR) return parse_with_json_library(text);
  // Empty text ends here too, as none.
  if (error) return std::nullopt;
  Json out;
  if (!from_element(root, 1, out)) return std::nullopt;
  return out;
}

namespace {

constexpr std::string_view kRawBody = "the arguments are a raw body, not a JSON object";

// Used for error texts only. Signed and unsigned integers share one wording, so -1 given for an
// unsigned argument reads "invalid type: an integer, expected an unsigned integer from 0 to
// 2^64-1".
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
  // Tested before the lookup, because json_get returns null for a raw body and the argument would
  // then pass as merely absent.
  if (std::holds_alternative<std::vector<uint8_t>>(body)) return fail(invalid_arg_text(command, key, kRawBody));
  const Json* v = json_get(body, key);
  if (!v || v->is_null()) return std::optional<T>();
  // check sees neither an absent nor a null argument, so an empty result from it can only mean an
  // unfit value.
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

// The pointer leads into body and is good only while body lives unchanged. It is null for a raw
// body, a value that is not an object, and a missing key; a key set to null gives a pointer to a
// null value instead.
const Json* json_get(const Body& body, std::string_view key) {
  const Json* object = std::get_if<Json>(&body);
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

Result<std::string> arg_required_text(std::string_view command, const Body& body, std::string_view key) {
  auto v = arg_text(command, body, key);
  if (!v) return std::move(v).take_error();
  // An explicit null is reported as missing too, since arg_text gives none for both. An empty
  // string is a value and passes.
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
    // Integers are accepted as well and converted. Above 2^53 they may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  });
}

Result<std::optional<uint64_t>> arg_unsigned(std::string_view command, const Body& body, std::string_view key) {
  return optional_arg<uint64_t>(command, body, key, "an unsigned integer from 0 to 2^64-1",
                                [](const Json& v) -> std::optional<uint64_t> {
                                  if (v.is_number_unsigned()) return v.get<uint64_t>();
                                  // parse_arguments already stores non-negative integers as
                                  // unsigned; this takes those a Json value holds as signed. A
                                  // float such as 1.0 is refused even though it is whole.
                                  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<uint64_t>();
                                  return std::nullopt;
                                });
}

Result<std::optional<bool>> arg_bool(std::string_view command, const Body& body, std::string_view key) {
  return optional_arg<bool>(command, body, key, "a boolean", [](const Json& v) -> std::optional<bool> {
    // There is no conversion: 0, 1 and "true" are refused.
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
        // One unfit element refuses the whole list. An empty array gives an empty vector, which
        // differs from none.
        for (const auto& b : v) {
          // The type is tested before get, which throws on a string and would cut 3.7 down to 3.
          if (!b.is_number_unsigned() && !(b.is_number_integer() && b.get<int64_t>() >= 0)) return std::nullopt;
          // Compared at full width before narrowing, as 256 cast to a byte would become 0.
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
                                                    // A null inside the list is refused, although a null
                                                    // in place of the whole list counts as absent.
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
                                                 // The same rule as in arg_unsigned, applied to each
                                                 // element: -1 and 2.0 refuse the list.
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
  // Any JSON type is passed on as a copy. An absent key and an explicit null both come back as a
  // null value, so the caller cannot tell them apart.
  return v ? *v : Json();
}

}  // namespace webview
