#pragma once
// The operations that change the shared record: mint, adopt and the
// sign-out everywhere.
#include <filesystem>
#include <string>
#include <string_view>

#include "net/credential_store.hpp"
#include "net/device_lock.hpp"
#include "net/http_client.hpp"
#include "net/result.hpp"

namespace vamro::signin {

// What a sign-in operation needs. Built for one operation and dropped after.
struct SigninContext {
  CredentialTarget target;
  std::filesystem::path dir;
  DeviceLockSettings lock;  // lock.time_out is the lock time-out, 3 s
  SigninHttpClient client;
};

// The context for the linking program's settings: its credential target,
// the given directory, the default lock settings (3 s) and its client.
SigninContext make_signin_context(const SigninSettings& settings, std::filesystem::path dir);

class SigninFailure {
 public:
  enum class Kind { busy, refused, no_vault, bad_token, bad_ticket, unavailable, bad_reply };
  SigninFailure(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "busy", "refused", "no-vault", "bad-token", "bad-ticket", "unavailable"
  // or "bad-reply": what a page command answers and the log lines show.
  std::string_view text() const;
  bool operator==(const SigninFailure&) const = default;

 private:
  Kind kind_;
};

// From a web access token: ticket, client session, stored record. True on
// success. Writes one log line.
Result<bool, SigninFailure> mint_shared_record(SigninContext& context, std::string_view access);
Result<bool, SigninFailure> mint_shared_record(const SigninSettings& settings, const std::filesystem::path& dir,
                                               std::string_view access);

// From a one-time ticket: client session, stored record. Writes one log line.
Result<bool, SigninFailure> adopt_shared_record(SigninContext& context, std::string_view ticket);
Result<bool, SigninFailure> adopt_shared_record(const SigninSettings& settings, const std::filesystem::path& dir,
                                               std::string_view ticket);

// Logs the refresh token out everywhere, deletes the record and moves the
// sign-out marker forward. Whether a record existed; fails only with busy
// or no_vault. Writes no log line.
Result<bool, SigninFailure> sign_out_everywhere(SigninContext& context);

// sign_out_everywhere with its log line.
Result<bool, SigninFailure> forget_shared_record(SigninContext& context);
Result<bool, SigninFailure> forget_shared_record(const SigninSettings& settings, const std::filesystem::path& dir);

// The marker that follows previous at time now: always greater than previous.
int64_t next_signed_out_at(int64_t now, int64_t previous);

}  // namespace vamro::signin
