#pragma once
// Address parsing for every origin decision of the program, read the way the
// web view reads addresses: the host here is the host WebKit would load. The
// scheme and a web address's host come back in lower case. An address whose
// host only the IDNA tables can decide (non-ASCII or punycode names), a file
// address, and text that is not UTF-8 do not parse.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webview {

struct Url {
  std::string scheme;             // lower case, without ":"
  // Web addresses: a lower-case ASCII domain, dotted IPv4 or "[v6]". Other
  // schemes: as written, possibly empty. None without an authority.
  std::optional<std::string> host;
  std::optional<uint16_t> port;   // none when absent or the scheme's default
  std::string userinfo;           // "user[:password]", percent-encoded; empty when absent
  std::string path;               // percent-encoded, dot segments resolved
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
