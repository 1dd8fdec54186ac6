#pragma once
// The sign-in record that the platform's desktop programs share, and its
// text form in the credential store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vamro::signin {

struct SharedRecord {
  uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  int64_t updated_at = 0;  // milliseconds since the Unix epoch
};

// Milliseconds since the Unix epoch by the real-time clock; 0 before 1970.
int64_t now_millis();
// The same rule for a clock reading given as seconds and nanoseconds.
int64_t millis_from_timespec(int64_t seconds, int64_t nanoseconds);

// Every byte an ASCII letter, digit or one of + - . / = _ ~ (empty passes).
bool is_token_text(std::string_view s);
// 1 to 64 bytes of ASCII letters, digits, '-' and '_'.
bool is_user_id_text(std::string_view s);
// 16 to 4096 bytes that pass is_token_text.
bool is_refresh_token_text(std::string_view s);

// A record with v 1 stamped now_millis(), or none when a value breaks its rule.
std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token);

// {"v":1,"user_id":"...","refresh_token":"...","updated_at":N}, no blanks.
std::string shared_record_to_json(const SharedRecord& record);

// Reads a stored text: the object or the array form, JSON whitespace around
// it. None when the text is not a valid record, whatever the reason.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace vamro::signin
