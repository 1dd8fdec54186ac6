#pragma once
// The web service's sign-in exchanges.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "net/result.hpp"

namespace vamro::signin {

enum class ApiFailure {
  unauthorized,  // 401 or 403
  unavailable,   // not sent, no answer in time, or another status outside 2xx
  bad_reply,     // 2xx, but the body is unreadable, not JSON or lacks a field
};

std::string_view api_failure_name(ApiFailure f);

// The body of a 2xx answer as one JSON value; other statuses leave it unread.
Result<nlohmann::json, ApiFailure> read_json_answer(HttpAnswer& answer);
// The text of an answer's body as one bare JSON value, or bad_reply.
Result<nlohmann::json, ApiFailure> parse_json_body(std::string_view text);

// POST /api/sso/ticket with "Bearer " + access (sent unchanged): the ticket,
// a JSON string of at least 16 bytes.
Result<std::string, ApiFailure> request_sso_ticket(SigninHttpClient& client, std::string_view access);

struct ClientSession {
  std::string user_id;
  std::string token;  // the new access token; nobody uses it
  std::string refresh_token;
};

// The readers of each answer's JSON value: bad_reply when a field is missing.
Result<std::string, ApiFailure> read_ticket_answer(const nlohmann::json& value);
Result<ClientSession, ApiFailure> read_client_session_answer(const nlohmann::json& value);

// POST /api/sso/client-session with the ticket (sent unchanged).
Result<ClientSession, ApiFailure> request_client_session(SigninHttpClient& client, std::string_view ticket);

struct RefreshedSession {
  std::string token;
  std::string refresh_token;
};

Result<RefreshedSession, ApiFailure> read_refresh_answer(const nlohmann::json& value);

// POST /api/auth/refresh; an answer without both texts is bad_reply.
Result<RefreshedSession, ApiFailure> request_refresh(SigninHttpClient& client, std::string_view refresh_token);

// POST /api/auth/logout {"everywhere":true,"refreshToken":...}; waits for
// the answer's head and ignores it and any failure.
void send_logout(SigninHttpClient& client, std::string_view refresh_token);

}  // namespace vamro::signin
