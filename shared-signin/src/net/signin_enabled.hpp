#pragma once
// The master switch of the shared sign-in.

namespace vamro::signin {

// "VAMRO_SHARED_SIGNIN" trimmed to exactly "0" is off; anything else, unset
// or not valid text is on. Read afresh on every call.
bool shared_signin_enabled();

}  // namespace vamro::signin
