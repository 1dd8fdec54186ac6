#include "url/address.hpp"

#include "text.hpp"

namespace vamro::signin {

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0f];
    }
  }
  return out;
}

std::string url_path_of(std::string_view address) {
  std::string_view s = vamro::text::trim(address);
  if (size_t scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  const size_t at = s.find_first_of("/?#");
  if (at == std::string_view::npos) return "/";
  std::string_view rest = s.substr(at);
  if (rest.front() != '/') return "/" + std::string(rest);
  while (rest.size() > 1 && rest.substr(0, 2) == "//") rest.remove_prefix(1);
  return std::string(rest);
}

std::string sso_session_url(std::string_view base, std::string_view ticket, std::string_view next) {
  std::string out(base);
  out += "/api/sso/session?ticket=";
  out += percent_encode(ticket);
  out += "&next=";
  out += percent_encode(next);
  return out;
}

}  // namespace vamro::signin
