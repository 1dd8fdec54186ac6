#pragma once
// The sign-in page commands: the own page reads, creates, shares and forgets
// the sign-in session shared with the platform's other desktop programs.
#include <functional>

#include "invoke.hpp"
#include "net/operations.hpp"

namespace vamro {

// In the handler, on the main thread: {"signed_in": boolean}.
void vamro_signin_state(webview::Invoke& invoke);
// Tasks: their blocking work runs on the blocking pool.
void vamro_signin_mint(webview::Invoke& invoke);
void vamro_signin_share(webview::Invoke& invoke);
void vamro_signin_forget(webview::Invoke& invoke);
void vamro_signin_forget_here(webview::Invoke& invoke);

// The sign-out everywhere on the blocking pool, for both forget commands;
// then gets its answer on the pool thread, so that nobody waits for it:
// false at once, on the calling thread, when the shared sign-in is off; a
// failure when the pool task ends without an answer.
void forget_in_background(
    std::function<void(const webview::Result<signin::Result<bool, signin::SigninFailure>>&)> then);

}  // namespace vamro
