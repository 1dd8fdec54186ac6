#pragma once
// The start-up hand-off: a stored shared session is renewed and handed to the
// first page as a one-time ticket on the web service's session page.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/endpoints.hpp"
#include "net/operations.hpp"
#include "net/settings.hpp"

namespace vamro::signin {

// Why the page is left to its own sign-in.
enum class OwnSigninReason { no_record, refused, offline, busy, no_vault };
std::string_view own_signin_reason_text(OwnSigninReason reason);

enum class RefreshFailure {
  refused,  // 401 or 403
  other,    // not sent, no answer, another status, or no usable tokens
};

// POST /api/auth/refresh with the stored refresh token: the new access token
// and refresh token, or how it failed.
Result<RefreshedSession, RefreshFailure> refresh_shared_session(SigninHttpClient& client,
                                                                 std::string_view refresh_token);

struct HandOff {
  std::string address;                   // the session page, or a copy of the start address
  std::optional<OwnSigninReason> reason;  // none: the session page
};

// Swaps the directory's marker into last_seen, then, under the device lock,
// renews the stored record and buys a ticket. Writes its log line. Never fails.
HandOff hand_off_shared_session(SigninContext& context, std::string_view start_url,
                                std::atomic<int64_t>& last_seen);

// The setup stage: "start: off" and the start address when the switch is off;
// otherwise the hand-off with a context of the given settings.
std::string start_shared_session(const SigninSettings& settings, std::string_view start_url,
                                 std::atomic<int64_t>& last_seen);

}  // namespace vamro::signin
