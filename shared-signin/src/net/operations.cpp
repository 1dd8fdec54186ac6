/*
 * Creates, replaces and removes the shared sign-in record on behalf of a page. Minting trades an
 * access token for a ticket and then joins the path of adopting, where the ticket buys a client
 * session whose refresh token is stored. Signing out sends the logout, deletes the record and
 * leaves a time marker in the sign-in directory. Each operation holds the device lock over its
 * exchanges and vault access and writes its log line after the release.
 */
#include "net/operations.hpp"

#include <limits>
#include <system_error>

#include "net/endpoints.hpp"
#include "net/signin_dir.hpp"
#include "net/signin_log.hpp"
#include "text.hpp"

namespace vamro::signin {

namespace {

using Kind = SigninFailure::Kind;

SigninFailure from_api(ApiFailure f) {
  switch (f) {
    case ApiFailure::unauthorized: return Kind::refused;
    case ApiFailure::unavailable: return Kind::unavailable;
    case ApiFailure::bad_reply: return Kind::bad_reply;
  }
  return Kind::unavailable;
}

// Client session from the ticket, then the record in one store call.
Result<bool, SigninFailure> store_session(SigninContext& context, std::string_view ticket) {
  // The vault is written only after the exchange has succeeded, so a refused ticket leaves an
  // existing record as it was.
  auto session = request_client_session(context.client, ticket);
  if (!session) return Err{from_api(session.error())};
  auto record = new_shared_record(session.value().user_id, session.value().refresh_token);
  if (!record) return Err{SigninFailure(Kind::no_vault)};
  if (!store_credential(context.target, shared_record_to_json(*record))) return Err{SigninFailure(Kind::no_vault)};
  return true;
}

// Gives lines such as "mint: shared record written" or "adopt: bad-ticket"; success is ignored
// when r holds a failure.
void log_outcome(std::string_view op, const Result<bool, SigninFailure>& r, std::string_view success) {
  std::string line(op);
  line += ": ";
  if (r) line += success;
  else line += r.error().text();
  log_line(line);
}

// A blank text is refused with blank; otherwise write runs under the device
// lock. The outcome is logged once the lock is released.
template <class Write>
Result<bool, SigninFailure> write_under_lock(SigninContext& context, std::string_view op, std::string_view text,
                                             Kind blank, Write write) {
  // The lambda is called on the spot so that the lock's life ends with it, on each of its returns.
  // A blank text is refused before the lock is tried.
  auto result = [&]() -> Result<bool, SigninFailure> {
    // Trimming only decides emptiness; the text is sent as the page gave it.
    if (vamro::text::trim(text).empty()) return Err{SigninFailure(blank)};
    auto lock = acquire_device_lock(context.dir, context.lock);
    if (!lock) return Err{SigninFailure(Kind::busy)};
    return write();
  }();  // the lock is released here, before the log line
  log_outcome(op, result, "shared record written");
  return result;
}

}  // namespace

std::string_view SigninFailure::text() const {
  switch (kind_) {
    case Kind::busy: return "busy";
    case Kind::refused: return "refused";
    case Kind::no_vault: return "no-vault";
    case Kind::bad_token: return "bad-token";
    case Kind::bad_ticket: return "bad-ticket";
    case Kind::unavailable: return "unavailable";
    case Kind::bad_reply: return "bad-reply";
  }
  return "unavailable";
}

// Sends nothing: the client sets up libcurl at its first request. dir serves both the lock and the
// sign-out marker.
SigninContext make_signin_context(const SigninSettings& settings, std::filesystem::path dir) {
  return SigninContext{credential_target(settings), std::move(dir), DeviceLockSettings{},
                       signin_http_client(settings)};
}

// Keeps the marker rising even when the clock was set back: now 1000 with previous 1500 gives
// 1501, while now 2000 gives 2000. At the largest value it stays put, since adding 1 would
// overflow.
int64_t next_signed_out_at(int64_t now, int64_t previous) {
  if (previous == std::numeric_limits<int64_t>::max()) return previous;
  return std::max(now, previous + 1);
}

Result<bool, SigninFailure> mint_shared_record(SigninContext& context, std::string_view access) {
  return write_under_lock(context, "mint", access, Kind::bad_token, [&]() -> Result<bool, SigninFailure> {
    // Both exchanges and the store run under the one lock that write_under_lock took.
    auto ticket = request_sso_ticket(context.client, access);
    if (!ticket) return Err{from_api(ticket.error())};
    return store_session(context, ticket.value());
  });
}

Result<bool, SigninFailure> mint_shared_record(const SigninSettings& settings, const std::filesystem::path& dir,
                                               std::string_view access) {
  SigninContext context = make_signin_context(settings, dir);
  return mint_shared_record(context, access);
}

Result<bool, SigninFailure> adopt_shared_record(SigninContext& context, std::string_view ticket) {
  // The page already brings a ticket, so the first exchange of minting falls away.
  return write_under_lock(context, "adopt", ticket, Kind::bad_ticket, [&] { return store_session(context, ticket); });
}

Result<bool, SigninFailure> adopt_shared_record(const SigninSettings& settings, const std::filesystem::path& dir,
                                               std::string_view ticket) {
  SigninContext context = make_signin_context(settings, dir);
  return adopt_shared_record(context, ticket);
}

// True means a record existed, false that there was none; both are successes. With the lock busy,
// nothing is sent or deleted.
Result<bool, SigninFailure> sign_out_everywhere(SigninContext& context) {
  auto lock = acquire_device_lock(context.dir, context.lock);
  if (!lock) return Err{SigninFailure(Kind::busy)};

  auto loaded = load_shared_record(context.target);
  if (!loaded) return Err{SigninFailure(Kind::no_vault)};
  const bool existed = loaded.value().has_value();
  if (existed) send_logout(context.client, loaded.value()->refresh_token);

  // Runs even when no record was found. If it fails, the logout has already gone out but no marker
  // is written.
  if (!forget_credential(context.target)) return Err{SigninFailure(Kind::no_vault)};

  // The record is gone: from here on nothing fails the sign-out. The marker
  // goes into the directory the lock was taken in, through its descriptor.
  const SigninDirectory& directory = lock.value().directory();
  // Reading the old marker and writing the next happen under the lock, so two sign-outs cannot
  // pick the same value. It is written without a record as well.
  directory.write_signed_out_at(next_signed_out_at(now_millis(), directory.read_signed_out_at()));
  return existed;
}

Result<bool, SigninFailure> forget_shared_record(SigninContext& context) {
  auto result = sign_out_everywhere(context);
  // value() is asked only on success; after a failure the "no record" passed here is not logged.
  // The lock was released when sign_out_everywhere returned.
  log_outcome("forget", result, result && result.value() ? "record removed" : "no record");
  return result;
}

Result<bool, SigninFailure> forget_shared_record(const SigninSettings& settings, const std::filesystem::path& dir) {
  SigninContext context = make_signin_context(settings, dir);
  return forget_shared_record(context);
}

}  // namespace vamro::signin
