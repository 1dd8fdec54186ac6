#pragma once
// Address parsing for every origin decision of the program. The scheme and a
// domain host come back in lower case, as a browser would see them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webview {

struct Url {
  std::string scheme;             // lower case, without ":"
  std::optional<std::string> host;  // lower-case domain, dotted IPv4 or "[v6]"; none without authority
  std::optional<uint16_t> port;   // none when absent or the scheme's default
  std::string userinfo;           // as written
  std::string path;               // as written (percent-encoded)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The address written back in a normalised form.
  std::string href() const;
  // "scheme://host[:port]" for comparing origins.
  std::string origin() const;
};

// Parses an absolute address; none when it is not one.
std::optional<Url> parse_url(std::string_view text);

// The host of an address text, or none (also when it does not parse).
std::optional<std::string> url_host(std::string_view text);

}  // namespace webview
