#pragma once
// The settings a program of the platform passes to the sign-in library, as
// the release program does.
#include "net/credential_store.hpp"
#include "net/settings.hpp"

namespace vamro::signin {

inline SigninSettings release_like_settings() {
  return SigninSettings{"io.vamro.desktop.signin", "https://app.vamro.io", "", "VamroDesktop-Signin/0.1.0"};
}

inline CredentialTarget test_target() { return CredentialTarget{"io.vamro.desktop.signin", "shared"}; }

}  // namespace vamro::signin
