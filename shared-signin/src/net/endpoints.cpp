/*
 * Sends the sign-in requests as JSON posts and turns each answer into a typed value or an
 * ApiFailure. A request passes through exchange, which checks the status and parses the body, and
 * then through a reader that checks the fields it needs. The readers work on parsed JSON alone and
 * need no client. Logout skips this path because its answer is not used.
 */
#include "net/endpoints.hpp"

namespace vamro::signin {

namespace {

using json = nlohmann::json;

// The string under key of an object, or none.
const std::string* string_at(const json& j, const char* key) {
  // The result points into j, so it is valid only while j lives; the readers copy the text before
  // returning.
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

Result<json, ApiFailure> exchange(SigninHttpClient& client, std::string_view path, const json& body,
                                  std::optional<std::string_view> bearer = std::nullopt) {
  auto answer = client.post_json(path, body, bearer);
  // A request that got no answer is reported just like an error status such as 500.
  if (!answer) return Err{ApiFailure::unavailable};
  return read_json_answer(answer.value());
}

}  // namespace

std::string_view api_failure_name(ApiFailure f) {
  switch (f) {
    case ApiFailure::unauthorized: return "unauthorized";
    case ApiFailure::unavailable: return "unavailable";
    case ApiFailure::bad_reply: return "bad-reply";
  }
  // Reached only by a value outside the enumeration.
  return "unavailable";
}

Result<json, ApiFailure> read_json_answer(HttpAnswer& answer) {
  const int status = answer.status();
  // Tested before the general range check, which would otherwise report these two as unavailable.
  // So 401 gives unauthorized, 302 or 500 unavailable, and 200 with an empty body bad_reply.
  if (status == 401 || status == 403) return Err{ApiFailure::unauthorized};
  if (status < 200 || status > 299) return Err{ApiFailure::unavailable};
  auto body = answer.read_body();
  if (!body) return Err{ApiFailure::bad_reply};
  return parse_json_body(body.value());
}

Result<json, ApiFailure> parse_json_body(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the answer is bare JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return Err{ApiFailure::bad_reply};
  // With exceptions off, malformed text yields a discarded value, which the next line turns into a
  // failure.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Err{ApiFailure::bad_reply};
  return value;
}

Result<std::string, ApiFailure> read_ticket_answer(const json& value) {
  const std::string* ticket = string_at(value, "ticket");
  // Length is counted in bytes: 15 is refused, 16 passes.
  if (!ticket || ticket->size() < 16) return Err{ApiFailure::bad_reply};
  return *ticket;
}

Result<ClientSession, ApiFailure> read_client_session_answer(const json& v) {
  // Presence is checked first because at() throws on a missing key.
  const json* user = v.is_object() && v.contains("user") ? &v.at("user") : nullptr;
  const std::string* id = user ? string_at(*user, "id") : nullptr;
  // Only the id must be non-empty; the two tokens need only be strings.
  if (!id || id->empty()) return Err{ApiFailure::bad_reply};
  const std::string* token = string_at(v, "token");
  if (!token) return Err{ApiFailure::bad_reply};
  const std::string* refresh = string_at(v, "refreshToken");
  if (!refresh) return Err{ApiFailure::bad_reply};
  return ClientSession{*id, *token, *refresh};
}

Result<RefreshedSession, ApiFailure> read_refresh_answer(const json& value) {
  const std::string* token = string_at(value, "token");
  const std::string* refresh = string_at(value, "refreshToken");
  // Both tokens are required, so a caller never gets half a pair.
  if (!token || !refresh) return Err{ApiFailure::bad_reply};
  return RefreshedSession{*token, *refresh};
}

Result<std::string, ApiFailure> request_sso_ticket(SigninHttpClient& client, std::string_view access) {
  // The access token goes along as the bearer; the client-session and refresh requests carry their
  // credential in the body instead.
  auto value = exchange(client, "/api/sso/ticket", json{{"panel", "teko-desktop"}}, access);
  if (!value) return Err{value.error()};
  return read_ticket_answer(value.value());
}

Result<ClientSession, ApiFailure> request_client_session(SigninHttpClient& client, std::string_view ticket) {
  auto value = exchange(client, "/api/sso/client-session", json{{"ticket", std::string(ticket)}});
  if (!value) return Err{value.error()};
  return read_client_session_answer(value.value());
}

Result<RefreshedSession, ApiFailure> request_refresh(SigninHttpClient& client, std::string_view refresh_token) {
  auto value = exchange(client, "/api/auth/refresh", json{{"refreshToken", std::string(refresh_token)}});
  if (!value) return Err{value.error()};
  return read_refresh_answer(value.value());
}

void send_logout(SigninHttpClient& client, std::string_view refresh_token) {
  // The answer, whatever it says, and a failure to send are both ignored.
  (void)client.post_json("/api/auth/logout", json{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}});
}

}  // namespace vamro::signin
