// The shared record's tolerant reader: anything it accepts keeps its rules,
// and the record written back reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/record.hpp"

using vamro::signin::parse_shared_record;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = parse_shared_record(text);
  if (!record) return 0;
  if (!vamro::signin::is_user_id_text(record->user_id) ||
      !vamro::signin::is_refresh_token_text(record->refresh_token)) {
    abort();
  }
  auto again = parse_shared_record(vamro::signin::shared_record_to_json(*record));
  if (!again || again->v != record->v || again->user_id != record->user_id ||
      again->refresh_token != record->refresh_token || again->updated_at != record->updated_at) {
    abort();
  }
  return 0;
}
