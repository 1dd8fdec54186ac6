#pragma once
// The one credential-store entry that holds the shared record, in the
// desktop's Secret Service.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/record.hpp"
#include "net/result.hpp"
#include "net/settings.hpp"

namespace vamro::signin {

struct CredentialTarget {
  std::string service;  // "io.vamro.desktop.signin" for the release build
  std::string user;     // "shared"
};

// The maker's domain with its labels reversed, then ".desktop.signin".
std::string service_name_for_domain(std::string_view maker_domain);
// The target of the linking program: its service name and the user "shared".
CredentialTarget credential_target(const SigninSettings& settings);

// How a store call failed. no_entry: no item matches; otherwise text is the
// store's own account of the failure.
struct StoreError {
  bool no_entry = false;
  std::string text;
};

// A handle on the entry, valid for one operation. Items are found by exactly
// the attributes "service", "username" and "target" ("default").
class CredentialEntry {
 public:
  struct Impl;
  explicit CredentialEntry(std::unique_ptr<Impl> impl);
  CredentialEntry(CredentialEntry&&) noexcept;
  CredentialEntry& operator=(CredentialEntry&&) noexcept;
  ~CredentialEntry();

  Result<std::string, StoreError> get() const;
  Result<Unit, StoreError> set(std::string_view secret) const;
  Result<Unit, StoreError> remove() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reaches the Secret Service over an encrypted session, or says why not.
Result<CredentialEntry, std::string> open_credential(const CredentialTarget& target);
// Makes text the entry's secret, creating the item when there is none.
Result<Unit, std::string> store_credential(const CredentialTarget& target, std::string_view text);
// Removes the entry's item; a missing item counts as removed.
Result<Unit, std::string> forget_credential(const CredentialTarget& target);
// The stored record; none when there is no item or its text is no valid
// record; a failure when the store cannot be read.
Result<std::optional<SharedRecord>, std::string> load_shared_record(const CredentialTarget& target);

// The session algorithm libsecret negotiated with the Secret Service, or a
// failure text when the service cannot be reached.
Result<std::string, std::string> secret_session_algorithm();

}  // namespace vamro::signin
