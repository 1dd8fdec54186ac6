// The web service's answer bodies: whatever the body, each reader answers a
// value that keeps its rule or bad_reply, and nothing else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/endpoints.hpp"

using namespace vamro::signin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto body = parse_json_body(text);
  if (!body) {
    if (body.error() != ApiFailure::bad_reply) abort();
    return 0;
  }
  const auto& value = body.value();
  if (auto ticket = read_ticket_answer(value)) {
    if (ticket.value().size() < 16) abort();
  } else if (ticket.error() != ApiFailure::bad_reply) {
    abort();
  }
  if (auto session = read_client_session_answer(value)) {
    if (session.value().user_id.empty()) abort();
  } else if (session.error() != ApiFailure::bad_reply) {
    abort();
  }
  if (auto refreshed = read_refresh_answer(value); !refreshed && refreshed.error() != ApiFailure::bad_reply) {
    abort();
  }
  return 0;
}
