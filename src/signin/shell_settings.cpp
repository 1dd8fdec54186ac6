#include "signin/shell_settings.hpp"

#include "build_settings.hpp"
#include "net/credential_store.hpp"

namespace vamro {

const signin::SigninSettings& shell_signin_settings() {
  static const signin::SigninSettings settings = [] {
    signin::SigninSettings s;
    s.service_name = signin::service_name_for_domain(build::maker_domain);
    s.base = std::string(build::web_service_base);
    // Only a test build names a certificate; the release build trusts the
    // system's roots.
    s.ca_file = std::string(build::trusted_cert_file);
    return s;
  }();
  return settings;
}

std::atomic<int64_t>& last_seen_signed_out_at() {
  static std::atomic<int64_t> value{0};
  return value;
}

}  // namespace vamro
