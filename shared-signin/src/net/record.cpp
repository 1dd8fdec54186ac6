#include "net/record.hpp"

#include <time.h>

#include <nlohmann/json.hpp>
#include <set>

namespace vamro::signin {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

using json = nlohmann::json;

// The values of a record as read, before its rules are checked.
struct RawRecord {
  std::optional<int64_t> v, updated_at;
  std::optional<std::string> user_id, refresh_token;
};

std::optional<int64_t> as_v(const json& j) {
  if (j.is_number_unsigned() && j.get<uint64_t>() <= 255) return j.get<int64_t>();
  return std::nullopt;
}

std::optional<int64_t> as_i64(const json& j) {
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<int64_t>();
  return std::nullopt;
}

std::optional<std::string> as_string(const json& j) {
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

// Fills one field from a value; false when the value has the wrong type.
bool take(RawRecord& r, int field, const json& value) {
  switch (field) {
    case 0: return (r.v = as_v(value)).has_value();
    case 1: return (r.user_id = as_string(value)).has_value();
    case 2: return (r.refresh_token = as_string(value)).has_value();
    default: return (r.updated_at = as_i64(value)).has_value();
  }
}

std::optional<RawRecord> read_object(const json& j) {
  static constexpr std::string_view keys[] = {"v", "user_id", "refresh_token", "updated_at"};
  RawRecord r;
  for (const auto& [key, value] : j.items()) {
    for (int f = 0; f < 4; ++f) {
      if (key == keys[f] && !take(r, f, value)) return std::nullopt;
    }
  }
  if (!r.v || !r.user_id || !r.refresh_token) return std::nullopt;
  if (!r.updated_at) r.updated_at = 0;
  return r;
}

std::optional<RawRecord> read_array(const json& j) {
  if (j.size() < 3 || j.size() > 4) return std::nullopt;
  RawRecord r;
  for (size_t f = 0; f < j.size(); ++f) {
    if (!take(r, static_cast<int>(f), j[f])) return std::nullopt;
  }
  if (!r.updated_at) r.updated_at = 0;
  return r;
}

}  // namespace

int64_t millis_from_timespec(int64_t seconds, int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return seconds * 1000 + nanoseconds / 1000000;
}

int64_t now_millis() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return millis_from_timespec(ts.tv_sec, ts.tv_nsec);
}

bool is_token_text(std::string_view s) {
  for (unsigned char c : s) {
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '/' && c != '=' && c != '_' &&
        c != '~')
      return false;
  }
  return true;
}

bool is_user_id_text(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_refresh_token_text(std::string_view s) {
  return s.size() >= 16 && s.size() <= 4096 && is_token_text(s);
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!is_user_id_text(user_id) || !is_refresh_token_text(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_millis()};
}

std::string shared_record_to_json(const SharedRecord& r) {
  // The character rules leave nothing to escape in the two texts.
  std::string out = "{\"v\":";
  out += std::to_string(r.v);
  out += ",\"user_id\":\"";
  out += r.user_id;
  out += "\",\"refresh_token\":\"";
  out += r.refresh_token;
  out += "\",\"updated_at\":";
  out += std::to_string(r.updated_at);
  out += '}';
  return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The JSON reader would skip a byte-order mark; a stored record has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;

  // The reader keeps only the last of two equal keys, so repeated keys of
  // the top-level object are caught while it parses.
  bool repeated = false;
  std::set<std::string> seen;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  json j = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (j.is_discarded() || repeated) return std::nullopt;

  std::optional<RawRecord> raw;
  if (j.is_object()) raw = read_object(j);
  else if (j.is_array()) raw = read_array(j);
  if (!raw) return std::nullopt;

  if (*raw->v != 1 || !is_user_id_text(*raw->user_id) || !is_refresh_token_text(*raw->refresh_token))
    return std::nullopt;
  return SharedRecord{1, std::move(*raw->user_id), std::move(*raw->refresh_token), *raw->updated_at};
}

}  // namespace vamro::signin
