/*
 * Turns a stored sign-in into the address the first page opens, or falls back to the start address
 * with a reason. start_shared_session checks the switch and builds the context;
 * hand_off_shared_session takes the device lock and calls renew, which loads the record, refreshes
 * it, stores the result and buys a ticket. A refusal by the service deletes the record, while an
 * offline failure leaves one for the next start. The lock spans the sequence from load to ticket,
 * so two holders cannot renew the same record at once.
 */
#include "net/handoff.hpp"

#include "net/signin_dir.hpp"
#include "net/signin_log.hpp"
#include "net/signin_enabled.hpp"
#include "url/address.hpp"

namespace vamro::signin {

namespace {

using Reason = OwnSigninReason;

// reason counts only while session_address is empty; on success renew fills it with no_record as a
// mere placeholder.
struct Outcome {
  std::optional<std::string> session_address;
  Reason reason = Reason::no_record;
};

// Steps under the lock: load, refresh, store, ticket.
Outcome renew(SigninContext& context, std::string_view start_url) {
  auto loaded = load_shared_record(context.target);
  // A failed load and an empty vault are told apart: the first is no_vault, the second no_record.
  if (!loaded) return {std::nullopt, Reason::no_vault};
  if (!loaded.value()) return {std::nullopt, Reason::no_record};
  const SharedRecord& record = *loaded.value();

  auto refreshed = refresh_shared_session(context.client, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() == RefreshFailure::other) return {std::nullopt, Reason::offline};
    (void)forget_credential(context.target);  // a failed deletion changes nothing here
    return {std::nullopt, Reason::refused};
  }

  // Stored before the ticket is bought, so a ticket step that fails offline still leaves the
  // newest refresh token for the next start.
  auto renewed = new_shared_record(record.user_id, refreshed.value().refresh_token);
  if (!renewed) return {std::nullopt, Reason::no_vault};
  if (!store_credential(context.target, shared_record_to_json(*renewed))) return {std::nullopt, Reason::no_vault};

  auto ticket = request_sso_ticket(context.client, refreshed.value().token);
  if (!ticket) {
    if (ticket.error() != ApiFailure::unauthorized) return {std::nullopt, Reason::offline};  // the renewed record stays
    (void)forget_credential(context.target);
    return {std::nullopt, Reason::refused};
  }
  // On the base of the client that bought the ticket.
  return {sso_session_url(context.client.base(), ticket.value(), url_path_of(start_url)), Reason::no_record};
}

}  // namespace

std::string_view own_signin_reason_text(OwnSigninReason reason) {
  switch (reason) {
    case Reason::no_record: return "no-record";
    case Reason::refused: return "refused";
    case Reason::offline: return "offline";
    case Reason::busy: return "busy";
    case Reason::no_vault: return "no-vault";
  }
  // Reached only by a value outside the enumerators.
  return "offline";
}

Result<RefreshedSession, RefreshFailure> refresh_shared_session(SigninHttpClient& client,
                                                                 std::string_view refresh_token) {
  // A 403 becomes refused, which makes renew delete the record; a 500 or an unreadable reply
  // becomes other, which keeps it.
  auto r = request_refresh(client, refresh_token);
  if (r) return std::move(r.value());
  return Err{r.error() == ApiFailure::unauthorized ? RefreshFailure::refused : RefreshFailure::other};
}

HandOff hand_off_shared_session(SigninContext& context, std::string_view start_url,
                                std::atomic<int64_t>& last_seen) {
  // A sign-out from before this start must not clear the new page.
  last_seen.exchange(read_signed_out_at(context.dir));
  Outcome outcome;
  {
    auto lock = acquire_device_lock(context.dir, context.lock);
    if (!lock) {
      outcome.reason = Reason::busy;
    } else {
      outcome = renew(context, start_url);
    }
  }  // the lock is released here, before the log line
  if (outcome.session_address) {
    // The address carries the ticket: it is never logged.
    log_line("start: shared session \xE2\x86\x92 ticket hand-off");
    return {std::move(*outcome.session_address), std::nullopt};
  }
  log_line("start: own sign-in (" + std::string(own_signin_reason_text(outcome.reason)) + ")");
  return {std::string(start_url), outcome.reason};
}

std::string start_shared_session(const SigninSettings& settings, std::string_view start_url,
                                 std::atomic<int64_t>& last_seen) {
  // Checked first, so with the switch off no lock is taken, last_seen stays as it was and the
  // record is not touched.
  if (!shared_signin_enabled()) {
    log_line("start: off");
    return std::string(start_url);
  }
  SigninContext context = make_signin_context(settings, signin_dir());
  return hand_off_shared_session(context, start_url, last_seen).address;
}

}  // namespace vamro::signin
