#pragma once
// What the shell tells the shared sign-in library: its build settings.
#include <atomic>
#include <cstdint>

#include "net/settings.hpp"

namespace vamro {

// The credential service of the maker's domain, the web service base, the
// certificate a test build trusts, and the library's user agent.
const signin::SigninSettings& shell_signin_settings();

// The last sign-out marker this process has acted on; 0 at start. Touched
// only by atomic loads and swaps.
std::atomic<int64_t>& last_seen_signed_out_at();

}  // namespace vamro
